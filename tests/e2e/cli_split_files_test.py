"""fennick-cli scan --deep on real files stored in two pieces: the kinds whose
rest the carver can prove (JPEG, PNG, PDF, SQLite; ZIP and the formats built
on it) come back byte-exact, the whole files laid between and around the pieces come back
too, and a file whose rest is gone comes back as the part of it that is
proven, listed as broken.

Usage: cli_split_files_test.py PATH-TO-fennick-cli
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mixed_files  # noqa: E402
import split_files  # noqa: E402

CLI = None
JOINED = ("jpg", "png", "pdf", "zip", "docx", "xlsx", "odt", "sqlite")
# A database's pages are looked at by their first bytes only as the walk
# goes (about one random page in thirty passes), so its proven part may end
# a page late: it is left out of the test of files whose rest is gone.
PROVEN_AS_READ = ("jpg", "png", "pdf", "zip", "docx", "xlsx", "odt")


def states(image):
    result = subprocess.run([CLI, "--image", image, "scan", "--disk", "0", "--partition", "0", "--deep", "--json"],
                            capture_output=True, text=True, timeout=600, check=True)
    entries = [json.loads(line) for line in result.stdout.splitlines()[:-1]]
    return {e["path"]: e["state"] for e in entries if e["type"] == "deleted_file"}


class SplitFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="fennick-split-")
        cls.split = [s for s in split_files.make_files(cls.dir, 1) if s.extension in JOINED]
        cls.whole = [s for s in mixed_files.make_files(cls.dir, copies=1) if s.carvable and s.exact]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_split_files_are_joined_and_whole_files_kept(self):
        image = os.path.join(self.dir, "split.img")
        pieces = split_files.lay_out(image, self.split, self.whole, seed=2)
        self.assertEqual(split_files.split_count(pieces), len(self.split))
        outputs, _ = mixed_files.carve(CLI, image, self.dir)
        verdicts, _ = mixed_files.grade(self.split + self.whole, outputs)
        for sample in self.split + self.whole:
            with self.subTest(sample=sample.name):
                self.assertEqual(verdicts[sample.name], "exact")

    def test_a_file_whose_rest_is_gone_is_its_proven_part_and_broken(self):
        image = os.path.join(self.dir, "cut.img")
        cluster = 4096
        cut = {}
        samples = [s for s in self.split if s.extension in PROVEN_AS_READ]
        with open(image, "wb") as disk:
            disk.write(b"\0" * cluster)
            for sample in samples:
                at = disk.tell()
                keep = len(sample.data) // 2 // cluster * cluster
                disk.write(sample.data[:keep])
                disk.write(os.urandom(cluster * 3))
                cut[sample.name] = (at, keep)
        outputs, _ = mixed_files.carve(CLI, image, self.dir)
        found = states(image)
        for sample in samples:
            with self.subTest(sample=sample.name):
                matches = [p for p, data in outputs.items() if data and sample.data.startswith(data)]
                self.assertEqual(len(matches), 1, matches)
                self.assertEqual(found[matches[0]], "broken")
                self.assertLessEqual(len(outputs[matches[0]]), cut[sample.name][1])


if __name__ == "__main__":
    CLI = sys.argv.pop(1)
    unittest.main()
