"""fennick-cli scan, tried as a user would: FAT12/16/32 images made with
mkfs.fat and mtools (folders, long and non-ASCII names, deleted files and a
deleted folder), scanned, listed and recovered; the recovered bytes are
compared with the files that were written.

Usage: cli_scan_test.py PATH-TO-fennick-cli PATH-TO-scripts/demo-image
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

CLI = None
DEMO = None


def mtools(*args):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    subprocess.run(list(args), check=True, env=env, stdout=subprocess.DEVNULL)


def content(seed, size):
    """Bytes that differ per file, so a mix-up shows."""
    return bytes((i * 7 + seed * 13 + i // 251) & 0xFF for i in range(size))


# path -> bytes of the files written; the deleted ones are removed afterwards
FILES = {
    "/notes.txt": b"shopping list\n",
    "/Documents/report-2026.txt": content(1, 3000),
    "/Documents/Fotos \u00c4rger.jpg": content(2, 9000),
    "/Documents/empty.dat": b"",
    "/Pictures/holiday.jpg": content(3, 50000),
    "/Pictures/sunset.png": content(4, 7000),
    "/Old/letter.doc": content(5, 4000),
    "/Old/plan.txt": content(6, 1500),
}
DELETED_FILES = ["/Documents/report-2026.txt", "/Pictures/sunset.png"]
DELETED_FOLDER = "/Old"


def make_fat_image(path, fat_bits, work):
    sizes = {12: 4000, 16: 40000, 32: 70000}  # KiB
    subprocess.run(["mkfs.fat", "-C", "-F", str(fat_bits), "-n", "TESTVOL", path, str(sizes[fat_bits])],
                   check=True, stdout=subprocess.DEVNULL)
    for folder in ("/Documents", "/Pictures", "/Old"):
        mtools("mmd", "-i", path, "::" + folder)
    for name, data in FILES.items():
        local = os.path.join(work, "source.bin")
        with open(local, "wb") as f:
            f.write(data)
        mtools("mcopy", "-i", path, local, "::" + name)
    for name in DELETED_FILES:
        mtools("mdel", "-i", path, "::" + name)
    mtools("mdeltree", "-i", path, "::" + DELETED_FOLDER)


def run_cli(*args, workdir):
    return subprocess.run([CLI, *args], cwd=workdir, capture_output=True, text=True, timeout=300)


class ScanCommand(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fennick-scan-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def scan_json(self, image, *extra):
        result = run_cli("--image", image, "scan", "--disk", "0", "--partition", "0", "--json", *extra,
                         workdir=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = [json.loads(line) for line in result.stdout.splitlines()]
        self.assertIn("summary", lines[-1])
        return {entry["path"]: entry for entry in lines[:-1]}, lines[-1]["summary"]

    def test_fat_volumes_list_live_and_deleted_entries_and_recover_them(self):
        for bits in (12, 16, 32):
            with self.subTest(fat=bits):
                image = os.path.join(self.dir, f"fat{bits}.img")
                make_fat_image(image, bits, self.dir)
                entries, summary = self.scan_json(image)
                live = [p for p in FILES if p not in DELETED_FILES and not p.startswith(DELETED_FOLDER)]
                for path in live:
                    self.assertIn(path, entries)
                    self.assertEqual(entries[path]["type"], "file")
                    self.assertEqual(entries[path]["size"], len(FILES[path]))
                    self.assertRegex(entries[path]["time"] or "", r"^\d{4}-\d\d-\d\dT")
                self.assertEqual(entries["/Documents"]["type"], "folder")
                deleted = {p: e for p, e in entries.items() if e["type"] == "deleted_file"}
                self.assertEqual(len(deleted), 4, sorted(deleted))  # two files, two in the deleted folder
                # A long name survives deletion whole; an 8.3 name loses its first character.
                self.assertIn("/Documents/report-2026.txt", deleted)
                self.assertIn("/Pictures/_unset.png", deleted)
                self.assertTrue(any(e["type"] == "deleted_folder" for e in entries.values()))

                out = os.path.join(self.dir, f"out{bits}")
                result = run_cli("--image", image, "scan", "--disk", "0", "--partition", "0", "--out", out,
                                 workdir=self.dir)
                self.assertEqual(result.returncode, 0, result.stderr)
                for path in live:
                    with open(out + path, "rb") as f:
                        self.assertEqual(f.read(), FILES[path], path)
                # Deleted files come back byte-exact under the name the scan shows.
                recovered = {}
                for entry in deleted.values():
                    with open(out + entry["path"], "rb") as f:
                        recovered[entry["size"]] = f.read()
                for path in DELETED_FILES + ["/Old/letter.doc", "/Old/plan.txt"]:
                    self.assertEqual(recovered.get(len(FILES[path])), FILES[path], path)

    def test_filters_choose_what_is_listed(self):
        image = os.path.join(self.dir, "fat32.img")
        make_fat_image(image, 32, self.dir)
        entries, _ = self.scan_json(image, "--deleted-only")
        self.assertTrue(entries)
        self.assertTrue(all(e["type"].startswith("deleted") for e in entries.values()))
        entries, _ = self.scan_json(image, "--kinds", "JPG,png")
        self.assertEqual({os.path.splitext(p)[1].lower() for p in entries}, {".jpg", ".png"})
        entries, _ = self.scan_json(image, "--name", "HOLIDAY")
        self.assertEqual(list(entries), ["/Pictures/holiday.jpg"])
        entries, _ = self.scan_json(image, "--name", "\u00e4rger")
        self.assertEqual(list(entries), ["/Documents/Fotos \u00c4rger.jpg"])
        entries, _ = self.scan_json(image, "--path", "/pictures")  # folder names compare case-blind
        self.assertEqual(sorted(entries), ["/pictures/_unset.png", "/pictures/holiday.jpg"])

    def test_existing_files_are_never_overwritten(self):
        image = os.path.join(self.dir, "fat16.img")
        make_fat_image(image, 16, self.dir)
        out = os.path.join(self.dir, "out")
        os.makedirs(out)
        with open(os.path.join(out, "notes.txt"), "wb") as f:
            f.write(b"mine")
        entries, summary = self.scan_json(image, "--out", out)
        with open(os.path.join(out, "notes.txt"), "rb") as f:
            self.assertEqual(f.read(), b"mine")
        # The other file of that name is not taken for the recovered one.
        with open(os.path.join(out, "notes (2).txt"), "rb") as f:
            self.assertEqual(f.read(), FILES["/notes.txt"])
        self.assertEqual((summary["skipped"], summary["renamed"]), (0, 1))
        self.assertEqual(entries["/notes.txt"]["saved_as"], "notes (2).txt")

    def test_demo_disk_with_a_partition_table(self):
        image = os.path.join(self.dir, "demo.img")
        subprocess.run([DEMO, image], check=True)
        entries, summary = self.scan_json(image)
        self.assertEqual(entries["/Documents/Holiday plans.txt"]["type"], "file")
        self.assertEqual(entries["/Documents/Invoice March.txt"]["type"], "deleted_file")
        self.assertEqual(entries["/Old letters"]["type"], "deleted_folder")
        self.assertEqual(entries["/Camera/Sunset.png"]["type"], "deleted_file")
        self.assertEqual(summary["deleted_files"], 5)

    def test_fat_inside_a_gpt_disk(self):
        image = os.path.join(self.dir, "gpt.img")
        with open(image, "wb") as f:
            f.truncate(64 * 1024 * 1024)
        subprocess.run(["sgdisk", "-n", "1:2048:+40M", "-t", "1:0700", image], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["mkfs.fat", "-F", "16", "--offset", "2048", image, str(40 * 1024)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        local = os.path.join(self.dir, "photo.jpg")
        with open(local, "wb") as f:
            f.write(content(9, 12345))
        mtools("mcopy", "-i", image + "@@1048576", local, "::/Lost photo.jpg")
        mtools("mdel", "-i", image + "@@1048576", "::/Lost photo.jpg")
        out = os.path.join(self.dir, "out")
        entries, summary = self.scan_json(image, "--out", out)
        self.assertEqual(entries["/Lost photo.jpg"]["type"], "deleted_file")
        with open(os.path.join(out, "Lost photo.jpg"), "rb") as f:
            self.assertEqual(f.read(), content(9, 12345))

    def test_usage_and_source_errors_have_their_exit_codes(self):
        image = os.path.join(self.dir, "fat12.img")
        make_fat_image(image, 12, self.dir)
        cases = [
            (["--image", image, "scan", "--disk", "0"], 1),
            (["--image", image, "scan", "--disk", "0", "--partition", "x"], 1),
            (["--image", image, "scan", "--disk", "0", "--partition", "7"], 2),
            (["--image", image, "scan", "--disk", "0", "--partition", "0", "--path", "/nothere"], 2),
            (["--image", os.path.join(self.dir, "missing.img"), "scan", "--disk", "0", "--partition", "0"], 2),
        ]
        for args, code in cases:
            with self.subTest(args=args):
                result = run_cli(*args, workdir=self.dir)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertTrue(result.stderr)


class Interruption(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fennick-stop-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_ctrl_c_during_recovery_stops_and_still_reports(self):
        tree = os.path.join(self.dir, "tree")
        for i in range(6000):  # in many folders: mcopy is slow with large folders
            folder = os.path.join(tree, f"folder{i % 100:03d}")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, f"file{i:05d}.txt"), "wb") as f:
                f.write(content(i, 3000))
        image = os.path.join(self.dir, "many.img")
        subprocess.run(["mkfs.fat", "-C", "-F", "32", image, "80000"], check=True, stdout=subprocess.DEVNULL)
        mtools("mcopy", "-s", "-i", image, tree, "::/")
        out = os.path.join(self.dir, "out")
        child = subprocess.Popen([CLI, "--image", image, "scan", "--disk", "0", "--partition", "0", "--json",
                                  "--out", out], cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        target = os.path.join(out, "tree")

        def a_file_is_recovered():
            return any(not name.endswith(".partial") for _, _, names in os.walk(target) for name in names)

        # The first folder appears before its first file is written: wait for a finished file.
        while child.poll() is None and not a_file_is_recovered():
            time.sleep(0.005)
        child.send_signal(signal.SIGINT)
        stdout, stderr = child.communicate(timeout=120)
        summary = json.loads(stdout.splitlines()[-1])["summary"]
        if summary["recovered"] == 6000:
            self.skipTest("the recovery ended before the signal arrived")
        self.assertEqual(child.returncode, 4, stderr)
        self.assertTrue(summary["stopped"])
        self.assertGreater(summary["recovered"], 0)
        self.assertEqual(summary["recovered"] + summary["not_attempted"], 6000)
        # The file being written when the signal came is gone, not cut short.
        recovered = [os.path.join(top, name) for top, _, names in os.walk(target) for name in names]
        self.assertEqual(len(recovered), summary["recovered"])
        self.assertTrue(all(os.path.getsize(path) == 3000 for path in recovered))


class OutputFolderOnTheSource(unittest.TestCase):
    """Recovering onto the partition being scanned could overwrite the very
    data being recovered: a folder on a mounted image of it is refused."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fennick-out-")
        self.mounts = []

    def tearDown(self):
        for mount_point, loop in reversed(self.mounts):
            subprocess.run(["umount", mount_point], stderr=subprocess.DEVNULL)
            subprocess.run(["losetup", "-d", loop], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)

    def mount_loop(self, image, offset):
        if os.geteuid() != 0 or not shutil.which("losetup"):
            self.skipTest("mounting an image needs root and losetup")
        loop = subprocess.run(["losetup", "-f", "--show", "-o", str(offset), image], capture_output=True, text=True)
        if loop.returncode != 0:
            self.skipTest("no loop device here: " + loop.stderr.strip())
        mount_point = os.path.join(self.dir, f"mnt{len(self.mounts)}")
        os.makedirs(mount_point)
        mounted = subprocess.run(["mount", loop.stdout.strip(), mount_point], capture_output=True, text=True)
        if mounted.returncode != 0:
            subprocess.run(["losetup", "-d", loop.stdout.strip()])
            self.skipTest("cannot mount here: " + mounted.stderr.strip())
        self.mounts.append((mount_point, loop.stdout.strip()))
        return mount_point

    def test_a_folder_on_the_mounted_partition_is_refused(self):
        image = os.path.join(self.dir, "disk.img")
        with open(image, "wb") as f:
            f.truncate(48 * 1024 * 1024)
        subprocess.run(["sfdisk", "--quiet", image], input="label: dos\nstart=2048, size=40960, type=83\n",
                       text=True, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["mkfs.ext4", "-q", "-E", "offset=1048576", image, "20M"], check=True)
        mount_point = self.mount_loop(image, 1048576)
        result = run_cli("--image", image, "scan", "--disk", "0", "--partition", "0", "--out",
                         os.path.join(mount_point, "rescued"), workdir=self.dir)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("partition being recovered from", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(mount_point, "rescued")))  # refused before it was made


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    DEMO = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
