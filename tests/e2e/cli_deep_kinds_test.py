"""fennick-cli scan --deep on real files of every kind whose end the carver
knows (made by sqlite3, gcc, gzip, bzip2, ffmpeg, sox, ImageMagick,
genisoimage, gsf, python3 and others; see mixed_files.py), laid on a raw
image between gaps of random bytes and zeros: each must come back
byte-exact, once (files of the few kinds whose end is not known may carry
trailing bytes), and nothing else may come back, not even from files of
kinds the carver does not know. Damaged copies must not stop the scan or
give files that run past the image.

Usage: cli_deep_kinds_test.py PATH-TO-fennick-cli
"""
import os
import random
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mixed_files  # noqa: E402

CLI = None
SECTOR = 512


def carve(image, workdir):
    return mixed_files.carve(CLI, image, workdir)[0]


class DeepKinds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="fennick-kinds-")
        cls.samples = mixed_files.make_files(cls.dir, copies=2)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_every_file_comes_back_byte_exact_once_and_nothing_else(self):
        image = os.path.join(self.dir, "mixed.img")
        # Gaps of up to 650 KiB make an image of about 40 MiB: the scan cuts
        # it into segments for its threads, and files cross their bounds.
        mixed_files.lay_out(image, self.samples, SECTOR, seed=11, gap_sectors=(1, 1300))
        outputs = carve(image, self.dir)
        verdicts, junk = mixed_files.grade(self.samples, outputs)
        for sample in self.samples:
            if not sample.carvable:
                continue
            with self.subTest(sample=sample.name):
                if not sample.exact:
                    # A kind whose end is not known runs on behind the file.
                    self.assertIn(verdicts[sample.name], ("exact", "long"))
                    continue
                self.assertEqual(verdicts[sample.name], "exact")
                copies = [p for p, data in outputs.items() if data == sample.data]
                # Files stored inside others (a PNG in a stored ZIP, a JPEG
                # in a tar, text in a database) come back as part of them only.
                self.assertEqual(len(copies), 1, copies)
                self.assertTrue(copies[0].endswith("." + sample.extension), copies[0])
        self.assertEqual(junk, [], "outputs that match no file")

    def test_damaged_copies_end_inside_the_image(self):
        rng = random.Random(4)
        image = os.path.join(self.dir, "damaged.img")
        with open(image, "wb") as disk:
            for sample in self.samples:
                data = bytearray(sample.data)
                if rng.random() < 0.5:
                    data = data[: rng.randint(1, len(data))]
                else:
                    for _ in range(8):
                        at = rng.randrange(len(data))
                        data[at:at + 16] = os.urandom(16)
                disk.write(bytes(data) + b"\0" * (-len(data) % SECTOR))
                disk.write(os.urandom(SECTOR * rng.randint(0, 3)))
            # The last file is cut by the end of the image.
            last = self.samples[0].data
            disk.write(last[: len(last) // 2])
        size = os.path.getsize(image)
        outputs = carve(image, self.dir)
        self.assertTrue(outputs)
        self.assertLessEqual(sum(len(data) for data in outputs.values()), size)


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
