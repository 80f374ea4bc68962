"""A real X server for GUI checks: Xvfb on a free display, fennick started on
it, its windows found with xdotool, clicks by mouse, and screenshots.

Used by the GUI's end-to-end test and by `scripts/run gui`."""

import os
import subprocess
import tempfile
import time


class XvfbSession:
    def __init__(self, fennick, workdir):
        self.fennick = fennick
        self.workdir = workdir
        self.runtime = tempfile.mkdtemp(prefix="fennick-runtime-")
        os.chmod(self.runtime, 0o700)
        self.display = None
        self.server = None

    def __enter__(self):
        for number in range(91, 140):
            if os.path.exists(f"/tmp/.X{number}-lock"):
                continue
            server = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.5)
            if server.poll() is None:
                self.display, self.server = f":{number}", server
                return self
        raise RuntimeError("no free X display for Xvfb")

    def __exit__(self, *exc):
        if self.server is not None:
            self.server.terminate()
            self.server.wait()

    def env(self):
        env = dict(os.environ)
        env.update(DISPLAY=self.display, XDG_RUNTIME_DIR=self.runtime, QT_QPA_PLATFORM="xcb",
                   HOME=self.workdir, XDG_CONFIG_HOME=os.path.join(self.workdir, ".config"),
                   XDG_STATE_HOME=os.path.join(self.workdir, ".state"))
        return env

    def start(self, *args):
        return subprocess.Popen([self.fennick, *args], cwd=self.workdir, env=self.env(),
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool", *args], env=self.env(), capture_output=True, text=True, timeout=30)
        if check and result.returncode != 0:
            raise RuntimeError(f"xdotool {' '.join(args)}: {result.stderr.strip()}")
        return result.stdout.strip()

    def windows(self, name):
        out = self.xdotool("search", "--onlyvisible", "--name", name, check=False)
        return [w for w in out.split() if w]

    def wait_window(self, name, timeout=20.0, count=1):
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = self.windows(name)
            if len(found) >= count:
                return found
            time.sleep(0.2)
        raise TimeoutError(f"no window named {name!r} within {timeout} s")

    def geometry(self, window):
        out = self.xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def click(self, window, x, y):
        self.xdotool("mousemove", "--window", window, str(x), str(y))
        time.sleep(0.2)
        self.xdotool("click", "1")

    def screenshot(self, path, window=None):
        target = window if window is not None else "root"
        subprocess.run(["import", "-window", target, path], env=self.env(), check=True, timeout=30)
        return path


def picture_has_content(path):
    """True when the picture is not one flat colour."""
    out = subprocess.run(["convert", path, "-format", "%[fx:standard_deviation]", "info:"], capture_output=True,
                         text=True, check=True).stdout
    return float(out) > 0.01


def pixel(path, x, y):
    """The (r, g, b) of one pixel of a picture."""
    out = subprocess.run(["convert", path, "-format", f"%[fx:int(255*p{{{x},{y}}}.r)],"
                          f"%[fx:int(255*p{{{x},{y}}}.g)],%[fx:int(255*p{{{x},{y}}}.b)]", "info:"],
                         capture_output=True, text=True, check=True).stdout
    return tuple(int(v) for v in out.split(","))


# Where things are in the main window (1000 x 670; pages at y = 39).
PAGE_TOP = 39
NEXT_OR_SCAN = (820 + 75, PAGE_TOP + 580 + 18)
BACK_OR_HOME = (45 + 75, PAGE_TOP + 580 + 18)
DEEP_SCAN = (655 + 75, PAGE_TOP + 580 + 18)
RECOVER = (820 + 75, PAGE_TOP + 580 + 18)
EXPORT_LINK = (288 + 60, PAGE_TOP + 42)
HISTORY = (855 + 12, 8 + 12)
ADD_IMAGE = (820 + 75, PAGE_TOP + 67 + 131 + 12)
AUDIO_BOX = (538 + 7, PAGE_TOP + 67 + 153 + 7)
PAUSE_OR_CONTINUE = (615 + 33, PAGE_TOP + 24 + 13)
STOP = (685 + 33, PAGE_TOP + 24 + 13)
PATH_TAB = (10 + 35, PAGE_TOP + 70 + 14)
TIME_TAB = (150 + 35, PAGE_TOP + 70 + 14)
SEARCH_BOX = (790 + 70, PAGE_TOP + 27 + 9)
BROWSER_TOP = PAGE_TOP + 64
THUMBNAIL_BUTTON = (592 + 48, BROWSER_TOP + 6 + 14)
PANE_BUTTON = (784 + 48, BROWSER_TOP + 6 + 14)
PREVIEW_BUTTON = (884 + 50, BROWSER_TOP + 6 + 14)
FIRST_ROW = (226 + 80, BROWSER_TOP + 35 + 22 + 11)
SIZE_HEADER_BESIDE_PANE = (226 + 212 + 40, BROWSER_TOP + 35 + 11)
TREE_ROW = (110, 145)  # the first item of a tree; 17 pixels a row
PANEL_COLOUR = (206, 225, 220)
BAR_PROBE = (200, PAGE_TOP + 30)  # on the progress bar while scanning, bare panel when done


def wait_finished(x, window, shot, timeout=120.0):
    """Waits until the progress panel shows its finished view (the bar is gone)."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        x.screenshot(shot, window)
        if pixel(shot, *BAR_PROBE) == PANEL_COLOUR:
            return
        time.sleep(0.3)
    raise TimeoutError("the scan did not finish")


def add_image_by_dialog(x, window, image):
    """Add disk image...: the file dialog, the path typed, Enter."""
    x.click(window, *ADD_IMAGE)
    dialog = x.wait_window("Choose a disk image")[0]
    time.sleep(0.5)
    x.xdotool("windowactivate", "--sync", dialog, check=False)
    x.xdotool("type", "--delay", "5", image)
    x.xdotool("key", "Return")
    time.sleep(1.0)


def visible_windows(x):
    return set(x.xdotool("search", "--onlyvisible", "--name", ".", check=False).split())


def new_window(x, before, timeout=20.0):
    """The first visible window that is not among `before`."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        found = sorted(visible_windows(x) - before)
        if found:
            return found[0]
        time.sleep(0.2)
    raise TimeoutError("no new window appeared")


def answer_file_dialog(x, dialog, path):
    """Types a full path into a file dialog's name box and accepts it."""
    time.sleep(0.5)
    x.xdotool("windowactivate", "--sync", dialog, check=False)
    x.xdotool("key", "ctrl+a")
    x.xdotool("type", "--delay", "5", path)
    x.xdotool("key", "Return")
    time.sleep(1.0)


def recover_ticked_into(x, window, folder, shot=None):
    """Recover, the folder typed into the path dialog, OK; then the end of
    the run (shot into `shot` when given) is closed without opening the
    folder."""
    before = visible_windows(x)
    x.click(window, *RECOVER)
    path_dialog = new_window(x, before)
    time.sleep(0.3)
    x.click(path_dialog, 70 + 150, 58 + 11)
    x.xdotool("key", "ctrl+a")
    x.xdotool("type", "--delay", "5", folder)
    before = visible_windows(x)
    x.click(path_dialog, 160 + 33, 150 + 13)  # OK
    done = new_window(x, before)
    time.sleep(0.5)
    if shot:
        x.screenshot(shot, done)
    x.click(done, 270 + 33, 125 + 13)  # Cancel: the folder is not opened
    time.sleep(0.5)
