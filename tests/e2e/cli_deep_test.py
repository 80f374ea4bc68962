"""fennick-cli scan --deep, tried as a user would: real files made by real
tools (ImageMagick, sox, lame, zip, 7z, tar, gzip, sqlite3, gcc) laid on a raw
disk image with random filler between them, and a FAT32 volume reformatted
over its files; the carved files are recovered and compared with the files
that were written.

Usage: cli_deep_test.py PATH-TO-fennick-cli
"""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

CLI = None
SECTOR = 512


def run(*args, cwd):
    subprocess.run(list(args), cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def run_cli(*args, workdir):
    return subprocess.run([CLI, *args], cwd=workdir, capture_output=True, text=True, timeout=600)


def make_samples(work):
    """name -> (bytes, extension the carver should give, whether its end is known)."""
    run("convert", "-size", "160x120", "gradient:red-blue", "photo.jpg", cwd=work)
    run("convert", "-size", "64x48", "plasma:", "picture.png", cwd=work)
    run("convert", "-size", "40x30", "xc:orange", "icon.gif", cwd=work)
    run("convert", "-size", "33x17", "xc:green", "BMP3:image.bmp", cwd=work)
    run("sox", "-n", "-r", "22050", "-c", "1", "tone.wav", "synth", "0.5", "sine", "440", cwd=work)
    run("lame", "--quiet", "-b", "64", "tone.wav", "tone.mp3", cwd=work)
    with open(os.path.join(work, "letter.txt"), "w") as f:
        f.write("Dear Anna,\n\nthe photos from the holiday are attached.\n" * 40)
    run("zip", "-q", "archive.zip", "letter.txt", "icon.gif", cwd=work)
    run("7z", "a", "-bd", "-y", "packed.7z", "letter.txt", cwd=work)
    run("tar", "cf", "bundle.tar", "letter.txt", "image.bmp", cwd=work)
    with open(os.path.join(work, "letter.gz"), "wb") as f:
        subprocess.run(["gzip", "-c", "letter.txt"], cwd=work, check=True, stdout=f)
    run("sqlite3", "contacts.sqlite", "create table people(name text); insert into people values('Anna');", cwd=work)
    run("sox", "-n", "-r", "8000", "-c", "1", "beep.au", "synth", "0.3", "sine", "660", cwd=work)
    with open(os.path.join(work, "hello.c"), "w") as f:
        f.write('#include <stdio.h>\nint main(void) { puts("hello"); return 0; }\n')
    run("gcc", "-O1", "-o", "hello", "hello.c", cwd=work)
    with zipfile.ZipFile(os.path.join(work, "report.docx"), "w") as docx:
        docx.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types/>')
        docx.writestr("word/document.xml", "<w:document>report</w:document>" * 50)
    expected = {
        "photo.jpg": ("jpg", True), "picture.png": ("png", True), "icon.gif": ("gif", True),
        "image.bmp": ("bmp", True), "tone.wav": ("wav", True), "tone.mp3": ("mp3", True),
        "letter.txt": ("txt", True), "archive.zip": ("zip", True), "packed.7z": ("7z", True),
        "bundle.tar": ("tar", True), "report.docx": ("docx", True),
        "contacts.sqlite": ("sqlite", True), "beep.au": ("au", True), "hello": ("elf", True),
        "letter.gz": ("gz", True),
    }
    samples = {}
    for name, (extension, exact) in expected.items():
        with open(os.path.join(work, name), "rb") as f:
            samples[name] = (f.read(), extension, exact)
    return samples


def scan_deep(image, workdir, *extra):
    out = os.path.join(workdir, "out")
    shutil.rmtree(out, ignore_errors=True)
    result = run_cli("--image", image, "scan", "--disk", "0", "--partition", "0", "--deep", "--json",
                     "--out", out, *extra, workdir=workdir)
    if result.returncode != 0:
        raise AssertionError(result.stderr)
    lines = [json.loads(line) for line in result.stdout.splitlines()]
    entries = {entry["path"]: entry for entry in lines[:-1]}
    recovered = {}
    for path, entry in entries.items():
        if entry["type"] in ("file", "deleted_file"):
            with open(out + path, "rb") as f:
                recovered[path] = f.read()
    return entries, recovered


class DeepScan(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fennick-deep-")
        self.samples = make_samples(self.dir)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def assert_carved(self, recovered, names):
        for name in names:
            data, extension, exact = self.samples[name]
            with self.subTest(sample=name):
                matches = [p for p, got in recovered.items()
                           if (got == data if exact else got.startswith(data))]
                self.assertTrue(matches, f"{name} ({len(data)} bytes) not carved")
                self.assertTrue(any(p.endswith("." + extension) for p in matches), matches)
                self.assertTrue(any(f"/LOST_FILE/LOST_{extension}/qv_file" in p for p in matches), matches)

    def test_files_on_a_raw_disk_come_back(self):
        rng = random.Random(5)
        image = os.path.join(self.dir, "raw.img")
        with open(image, "wb") as disk:
            for name in sorted(self.samples):
                data = self.samples[name][0]
                disk.write(bytes(rng.getrandbits(8) for _ in range(SECTOR * rng.randint(1, 4))))
                disk.write(data)
                disk.write(b"\0" * (-len(data) % SECTOR))
            disk.write(bytes(rng.getrandbits(8) for _ in range(SECTOR * 8)))
        _, recovered = scan_deep(image, self.dir)
        self.assert_carved(recovered, self.samples)

    def test_a_reformatted_fat_volume_gives_back_its_files_from_free_space_only(self):
        image = os.path.join(self.dir, "fat.img")
        run("mkfs.fat", "-C", "-F", "32", "-s", "1", image, "40000", cwd=self.dir)
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        names = ["photo.jpg", "picture.png", "archive.zip", "tone.mp3", "letter.txt"]
        # The first clusters are taken again by the file copied after the
        # format: a file of zeros stands there, not one of the samples.
        with open(os.path.join(self.dir, "zeros.bin"), "wb") as f:
            f.write(b"\0" * 8192)
        for name in ["zeros.bin"] + names:
            subprocess.run(["mcopy", "-i", image, os.path.join(self.dir, name), "::/" + name], check=True, env=env)
        # A quick format over the files: the folder tree is gone, the data is not.
        run("mkfs.fat", "-F", "32", "-s", "1", image, cwd=self.dir)
        subprocess.run(["mcopy", "-i", image, os.path.join(self.dir, "icon.gif"), "::/kept.gif"], check=True, env=env)
        entries, recovered = scan_deep(image, self.dir)
        self.assertEqual(entries["/kept.gif"]["type"], "file")
        self.assert_carved(recovered, names)
        gif = self.samples["icon.gif"][0]
        carved_gifs = [p for p, got in recovered.items() if got == gif and "LOST_FILE" in p]
        self.assertEqual(carved_gifs, [], "a live file was carved from its own clusters")

    def test_kinds_narrow_what_the_deep_scan_looks_for(self):
        image = os.path.join(self.dir, "raw.img")
        with open(image, "wb") as disk:
            for name in ("photo.jpg", "picture.png", "letter.txt"):
                data = self.samples[name][0]
                disk.write(data + b"\0" * (-len(data) % SECTOR))
            disk.write(b"\0" * SECTOR * 4)
        home = os.path.join(self.dir, "home")
        os.makedirs(home)
        with open(os.path.join(home, ".deepsift.cfg"), "w") as f:
            f.write("png,disable\n")
        os.environ["HOME"] = home
        try:
            entries, recovered = scan_deep(image, self.dir, "--kinds", "png,txt")
        finally:
            os.environ.pop("HOME")
        kinds = {os.path.splitext(p)[1] for p, e in entries.items() if e["type"] == "deleted_file"}
        self.assertEqual(kinds, {".png", ".txt"})
        with open(os.path.join(home, ".deepsift.cfg")) as f:
            self.assertEqual(f.read(), "png,disable\n")

    def test_a_raw_partition_needs_deep(self):
        image = os.path.join(self.dir, "blank.img")
        with open(image, "wb") as disk:
            disk.write(b"\0" * SECTOR * 64)
        result = run_cli("--image", image, "scan", "--disk", "0", "--partition", "0", workdir=self.dir)
        self.assertEqual(result.returncode, 2)
        self.assertIn("--deep", result.stderr)


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
