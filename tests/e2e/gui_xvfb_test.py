#!/usr/bin/env python3
"""fennick under a real X server: it starts on a disk image and shows its
main window, a second start is refused while the first keeps running, and
closing the window by its close button ends the program with status 0. And
the way a user recovers by mouse: clear a kind, Next, add a second image
through the file dialog, pick its partition, scan, tick the result, recover
it into a folder typed in the path dialog (byte for byte), close.

usage: gui_xvfb_test.py FENNICK"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xvfb_session import (AUDIO_BOX, NEXT_OR_SCAN, PATH_TAB, TREE_ROW, XvfbSession,  # noqa: E402
                          add_image_by_dialog, picture_has_content, recover_ticked_into, wait_finished)

FENNICK = None
TITLE = "Vantorel Fennick"
CLOSE_BUTTON = (950 + 12, 8 + 12)  # the title bar's close button, by its centre


def tools_missing():
    return [t for t in ("Xvfb", "xdotool", "import", "mkfs.fat") if shutil.which(t) is None]


@unittest.skipIf(tools_missing(), f"missing: {tools_missing()}")
class GuiUnderX(unittest.TestCase):
    def test_start_refuse_second_close(self):
        with tempfile.TemporaryDirectory() as work:
            image = os.path.join(work, "disk.img")
            subprocess.run(["mkfs.fat", "-C", image, "4096"], check=True, capture_output=True)
            with XvfbSession(FENNICK, work) as x:
                first = x.start("--image", image)
                try:
                    window = x.wait_window(TITLE)[0]
                    _, _, width, height = x.geometry(window)
                    self.assertEqual((width, height), (1000, 670))
                    shot = x.screenshot(os.path.join(work, "main.png"), window)
                    self.assertTrue(picture_has_content(shot))

                    # The refusal is a message box that closes by itself unless
                    # the pointer rests on it: the pointer is moved away first.
                    x.xdotool("mousemove", "5", "795")
                    second = x.start("--image", image)
                    second.communicate(timeout=20)
                    self.assertEqual(second.returncode, 0)
                    self.assertIsNone(first.poll(), "the first instance must keep running")

                    x.click(window, *CLOSE_BUTTON)
                    _, errors = first.communicate(timeout=20)
                    self.assertEqual(first.returncode, 0, errors.decode())
                finally:
                    if first.poll() is None:
                        first.kill()
                        first.communicate()


    def test_kinds_add_image_scan_by_mouse(self):
        with tempfile.TemporaryDirectory() as work:
            first_image = os.path.join(work, "disk.img")
            subprocess.run(["mkfs.fat", "-C", first_image, "4096"], check=True, capture_output=True)
            card = os.path.join(work, "card.img")
            subprocess.run(["mkfs.fat", "-C", "-F", "16", card, "16384"], check=True, capture_output=True)
            photo = os.path.join(work, "photo.jpg")
            with open(photo, "wb") as f:
                f.write(os.urandom(5000))
            env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
            subprocess.run(["mcopy", "-i", card, photo, "::/photo.jpg"], check=True, env=env)
            subprocess.run(["mdel", "-i", card, "::/photo.jpg"], check=True, env=env)
            with XvfbSession(FENNICK, work) as x:
                program = x.start("--language", "9", "--image", first_image)
                try:
                    window = x.wait_window(TITLE)[0]
                    time.sleep(0.5)
                    x.click(window, *AUDIO_BOX)
                    x.click(window, *NEXT_OR_SCAN)
                    time.sleep(0.5)
                    add_image_by_dialog(x, window, card)  # the new image's partition is selected
                    x.click(window, *NEXT_OR_SCAN)
                    shot = os.path.join(work, "result.png")
                    wait_finished(x, window, shot, timeout=60)
                    self.assertIsNone(program.poll())
                    time.sleep(4.5)  # the deep-scan hint fades by itself

                    # Tick everything at the path view's root and recover it
                    # into a folder typed in the path dialog.
                    x.click(window, *PATH_TAB)
                    time.sleep(0.5)
                    x.click(window, 41, TREE_ROW[1])  # the root's check box
                    chosen = os.path.join(work, "out", "Recovered")
                    recover_ticked_into(x, window, chosen)
                    recovered = [os.path.join(top, name) for top, _, names in os.walk(os.path.join(work, "out"))
                                 for name in names]
                    self.assertEqual(len(recovered), 1, recovered)
                    self.assertIn("Recovered at ", recovered[0])
                    with open(photo, "rb") as original, open(recovered[0], "rb") as copy:
                        self.assertEqual(copy.read(), original.read())
                    # A finished result closes at once, without a question.
                    x.click(window, *CLOSE_BUTTON)
                    _, errors = program.communicate(timeout=20)
                    self.assertEqual(program.returncode, 0, errors.decode())
                finally:
                    if program.poll() is None:
                        program.kill()
                        program.communicate()


if __name__ == "__main__":
    FENNICK = os.path.abspath(sys.argv.pop(1))
    unittest.main()
