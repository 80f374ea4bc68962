"""fennick-cli scan --save and load, tried as a user would: a scan's result
saved to a scan-state file is loaded again in a later run (a new process)
and lists and recovers exactly the same files, for a quick scan of a bare
FAT32 volume (a partition at byte 0), a deep scan, and an HFS+ volume with
journal-deleted files; damaged or missing state files give a clear error.

Usage: cli_state_test.py PATH-TO-fennick-cli PATH-TO-tests/fixtures
"""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

CLI = None
FIXTURES = None


def run_cli(*args, workdir):
    return subprocess.run([CLI, *args], cwd=workdir, capture_output=True, text=True, timeout=300)


class SaveAndLoad(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fennick-state-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def listing(self, result):
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = [json.loads(line) for line in result.stdout.splitlines()]
        return {e["path"]: (e["type"], e["size"], e["time"]) for e in lines[:-1]}

    def recovered(self, out):
        files = {}
        for folder, _, names in os.walk(out):
            for name in names:
                with open(os.path.join(folder, name), "rb") as f:
                    files[os.path.relpath(os.path.join(folder, name), out)] = f.read()
        return files

    def round_trip(self, image, *scan_options):
        state = os.path.join(self.dir, "result.qvp")
        out_scan, out_load = os.path.join(self.dir, "out-scan"), os.path.join(self.dir, "out-load")
        scanned = self.listing(run_cli("--image", image, "scan", "--disk", "0", "--partition", "0", "--json",
                                       "--out", out_scan, "--save", state, *scan_options, workdir=self.dir))
        with open(state, "rb") as f:
            self.assertEqual(f.read(6), b"QVPAR\0")
        loaded = self.listing(run_cli("--image", image, "load", state, "--json", "--out", out_load,
                                      workdir=self.dir))
        self.assertTrue(scanned)
        self.maxDiff = None
        self.assertEqual(loaded, scanned)
        self.assertEqual(self.recovered(out_load), self.recovered(out_scan))
        return scanned

    def test_a_quick_scan_of_a_bare_fat_volume(self):
        image = os.path.join(self.dir, "fat.img")
        subprocess.run(["mkfs.fat", "-C", "-F", "32", image, "40000"], check=True, stdout=subprocess.DEVNULL)
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        for name, size in (("report.txt", 3000), ("photo.jpg", 50000), ("gone.txt", 1500)):
            path = os.path.join(self.dir, name)
            with open(path, "wb") as f:
                f.write(bytes((i * 7 + size) & 0xFF for i in range(size)))
            subprocess.run(["mcopy", "-i", image, path, "::/" + name], check=True, env=env)
        subprocess.run(["mmd", "-i", image, "::/Docs"], check=True, env=env)
        subprocess.run(["mdel", "-i", image, "::/gone.txt"], check=True, env=env)
        listed = self.round_trip(image)
        self.assertEqual(listed["/_one.txt"][0], "deleted_file")

    def test_a_volume_holding_only_empty_files(self):
        # FAT gives an empty file (no cluster) the root folder's id 0.
        image = os.path.join(self.dir, "empty.img")
        subprocess.run(["mkfs.fat", "-C", "-F", "16", image, "16384"], check=True, stdout=subprocess.DEVNULL)
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        path = os.path.join(self.dir, "empty.txt")
        open(path, "wb").close()
        subprocess.run(["mcopy", "-i", image, path, "::/empty.txt"], check=True, env=env)
        listed = self.round_trip(image)
        self.assertEqual(listed["/empty.txt"][0], "file")

    def test_a_deep_scan(self):
        image = os.path.join(self.dir, "raw.img")
        rng = random.Random(3)
        with open(image, "wb") as disk:
            disk.write(bytes(rng.getrandbits(8) for _ in range(4096)))
            disk.write(b"Dear Anna,\nthe keys are under the mat.\n" * 30 + b"\0" * 3000)
            disk.write(b"\0" * (9 << 20))
        listed = self.round_trip(image, "--deep")
        self.assertTrue(any("/LOST_FILE/LOST_txt/" in p for p in listed), listed)

    def test_an_hfs_volume_with_journal_deleted_files(self):
        layout = {"total_blocks": 3000,
                  "tree": [{"path": "/Photos/kept.jpg", "type": "file", "data": {"seed": 1, "size": 30000}}],
                  "journal_deleted": [{"path": "/Photos/gone.jpg", "type": "file",
                                       "data": {"seed": 2, "size": 20000}}]}
        layout_path = os.path.join(self.dir, "layout.json")
        with open(layout_path, "w") as f:
            json.dump(layout, f)
        image = os.path.join(self.dir, "hfs.img")
        subprocess.run([sys.executable, os.path.join(FIXTURES, "hfsplus_image.py"), "--layout", layout_path,
                        "--out", image], check=True)
        listed = self.round_trip(image)
        self.assertEqual(listed["/Photos/gone.jpg"][0], "deleted_file")

    def test_damaged_and_missing_state_files_are_refused(self):
        image = os.path.join(self.dir, "fat.img")
        subprocess.run(["mkfs.fat", "-C", "-F", "32", image, "40000"], check=True, stdout=subprocess.DEVNULL)
        damaged = os.path.join(self.dir, "damaged.qvp")
        with open(damaged, "wb") as f:
            f.write(b"QVPAR\0" + (4000).to_bytes(4, "little") + (90).to_bytes(4, "little") + bytes(40))
        missing = os.path.join(self.dir, "missing.qvp")
        for path in (damaged, missing):
            result = run_cli("--image", image, "load", path, workdir=self.dir)
            self.assertEqual(result.returncode, 2, result.stderr)
            self.assertIn("not a scan-state file", result.stderr)
            self.assertEqual(result.stdout, "")
        self.assertFalse(os.path.exists(missing))


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    FIXTURES = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
