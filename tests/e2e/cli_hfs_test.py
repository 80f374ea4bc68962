"""fennick-cli scan on HFS+ volumes, tried as a user would: an image made by
xorriso (HFS+ inside an Apple partition map) is listed exactly and its files
come back byte-exact; on a journaled volume from the test image builder the
files deleted since the journal's old catalog copies are listed as deleted
and come back byte-exact too.

Usage: cli_hfs_test.py PATH-TO-fennick-cli PATH-TO-tests/fixtures
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unicodedata
import unittest

CLI = None
FIXTURES = None


def run_cli(*args, workdir):
    return subprocess.run([CLI, *args], cwd=workdir, capture_output=True, text=True, timeout=300)


def hfs_partition(image, workdir):
    """The index of the image's HFS+ partition in `disks --json`."""
    result = run_cli("--image", image, "disks", "--json", workdir=workdir)
    device = json.loads(result.stdout)["devices"][0]
    for partition in device["partitions"]:
        if partition["fs"] in (11, 12):
            return partition["index"], partition["fs"]
    raise AssertionError(f"no HFS+ partition found: {device}")


class HfsScan(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fennick-hfs-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def scan(self, image, partition, *extra):
        out = os.path.join(self.dir, "out")
        shutil.rmtree(out, ignore_errors=True)
        result = run_cli("--image", image, "scan", "--disk", "0", "--partition", str(partition), "--json",
                         "--out", out, *extra, workdir=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = [json.loads(line) for line in result.stdout.splitlines()]
        return {e["path"]: e for e in lines[:-1]}, out

    def test_an_xorriso_image_is_listed_exactly_and_recovered(self):
        tree = os.path.join(self.dir, "tree")
        files = {
            "notes.txt": b"shopping list\n",
            "Fotos \u00c4rger/beach.jpg": bytes((i * 7) & 0xFF for i in range(50000)),
            "Fotos \u00c4rger/empty.dat": b"",
            "Docs/report 2026.txt": b"quarterly figures\n" * 300,
            "Docs/deep/deeper/plan.txt": b"step one\n" * 20,
        }
        for path, data in files.items():
            full = os.path.join(tree, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data)
        image = os.path.join(self.dir, "hfs.iso")
        subprocess.run(["xorriso", "-as", "mkisofs", "-hfsplus", "-o", image, tree], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        index, fs = hfs_partition(image, self.dir)
        self.assertEqual(fs, 11)
        entries, out = self.scan(image, index)
        # HFS+ keeps names decomposed (A + U+0308 for Ä); they are listed and
        # recovered as stored, and compare equal to the written names once composed.
        listed = {unicodedata.normalize("NFC", p.lstrip("/")): p for p, e in entries.items() if e["type"] == "file"}
        self.assertEqual(set(listed), set(files))
        for path, data in files.items():
            self.assertEqual(entries[listed[path]]["size"], len(data), path)
            with open(out + listed[path], "rb") as f:
                self.assertEqual(f.read(), data, path)
        self.assertEqual(entries["/Docs/deep"]["type"], "folder")

    def test_journal_deleted_files_come_back(self):
        layout = {
            "tree": [{"path": "/Photos/kept.jpg", "type": "file", "data": {"seed": 1, "size": 30000}},
                     {"path": "/a:b.txt", "type": "file", "data": {"text": "colon in the name\n"}}],
            "journal_deleted": [
                {"path": "/Photos/gone.jpg", "type": "file", "data": {"seed": 2, "size": 20000},
                 "copies": [{"modified": 3700000000}, {"modified": 3700000100}]},
            ],
            "journal_reused_id": True,
        }
        layout_path = os.path.join(self.dir, "layout.json")
        with open(layout_path, "w") as f:
            json.dump(layout, f)
        image = os.path.join(self.dir, "journaled.img")
        manifest_path = os.path.join(self.dir, "manifest.json")
        subprocess.run([sys.executable, os.path.join(FIXTURES, "hfsplus_image.py"), "--layout", layout_path,
                        "--out", image, "--manifest", manifest_path], check=True)
        with open(manifest_path) as f:
            manifest = json.load(f)
        entries, out = self.scan(image, 0)
        deleted = {p: e for p, e in entries.items() if e["type"] == "deleted_file"}
        self.assertEqual(len(deleted), 1, sorted(deleted))
        path, entry = next(iter(deleted.items()))
        self.assertTrue(path.endswith("gone.jpg"), path)
        gone = next(e for e in manifest["deleted"] if e["path"] == "/Photos/gone.jpg")
        with open(out + path, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(), gone["sha256"])
        self.assertFalse(any(manifest["reused_id"]["stale_name"] in p for p in entries))
        self.assertIn("/a:b.txt", entries)


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    FIXTURES = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
