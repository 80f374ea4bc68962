"""fennick-cli under faults, tried as a user would: a full output disk, names
that collide, damaged scan-state files, images that cannot be read, a
refused output folder and Ctrl-C during a deep scan. Each run either
completes or fails loudly, and never leaves anything that looks like a good
file but is not.

Usage: cli_faults_test.py PATH-TO-fennick-cli PATH-TO-tests/fixtures
"""
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

from cli_scan_test import content, mtools  # FAT images through mtools, bytes that differ per file

CLI = None
FIXTURES = None


def fat_image(path, files, work, fat_bits=16, kib=40000, deleted=()):
    """A FAT volume holding `files` (path -> bytes); `deleted` are removed."""
    subprocess.run(["mkfs.fat", "-C", "-F", str(fat_bits), path, str(kib)], check=True, stdout=subprocess.DEVNULL)
    folders = set()
    for name in files:
        folder = os.path.dirname(name)
        while folder != "/":
            folders.add(folder)
            folder = os.path.dirname(folder)
    folders = sorted(folders)
    for folder in folders:
        mtools("mmd", "-i", path, "::" + folder)
    local = os.path.join(work, "source.bin")
    for name, data in files.items():
        with open(local, "wb") as f:
            f.write(data)
        mtools("mcopy", "-i", path, local, "::" + name)
    for name in deleted:
        mtools("mdel", "-i", path, "::" + name)


def run_cli(*args, workdir, env=None, **kwargs):
    return subprocess.run([CLI, *args], cwd=workdir, capture_output=True, text=True, timeout=300, env=env, **kwargs)


def parse_json(result):
    lines = [json.loads(line) for line in result.stdout.splitlines()]
    return lines[:-1], lines[-1]["summary"]


def files_under(folder):
    found = {}
    for top, _, names in os.walk(folder):
        for name in names:
            with open(os.path.join(top, name), "rb") as f:
                found[os.path.relpath(os.path.join(top, name), folder)] = f.read()
    return found


def png(seed, size):
    """A valid PNG of about `size` bytes (its IDAT holds incompressible pixels)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    width = 64
    rows = max(1, size // (width * 3))
    raw = b"".join(b"\0" + content(seed + r, width * 3) for r in range(rows))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, rows, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 0)) + chunk(b"IEND", b""))


class Faults(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fennick-faults-")
        self.mounts = []

    def tearDown(self):
        for mount_point in reversed(self.mounts):
            subprocess.run(["umount", mount_point], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def scan(self, image, *extra, env=None):
        return run_cli("--image", image, "scan", "--disk", "0", "--partition", "0", "--json", *extra,
                       workdir=self.dir, env=env)

    def tmpfs(self, size):
        if os.geteuid() != 0:
            self.skipTest("mounting a small file system needs root")
        mount_point = self.path(f"tmpfs{len(self.mounts)}")
        os.makedirs(mount_point)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", mount_point],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount tmpfs here: " + mounted.stderr.strip())
        self.mounts.append(mount_point)
        return mount_point

    def test_a_full_disk_leaves_no_partial_file_and_a_rerun_completes(self):
        files = {f"/Photos/photo{i:02d}.jpg": content(i, 150000 + i) for i in range(20)}
        files.update({f"/Notes/note{i}.txt": content(100 + i, 500) for i in range(30)})
        image = self.path("fat.img")
        fat_image(image, files, self.dir)
        mount_point = self.tmpfs("1m")
        out = os.path.join(mount_point, "rescued")

        result = self.scan(image, "--out", out)
        self.assertEqual(result.returncode, 3, result.stderr)
        _, summary = parse_json(result)
        self.assertTrue(summary["disk_full"])
        self.assertGreater(summary["not_attempted"], 0)
        first = files_under(out)
        self.assertTrue(first)
        for name, data in first.items():  # every name holds a whole file
            self.assertEqual(data, files["/" + name], name)

        subprocess.run(["mount", "-o", "remount,size=64m", mount_point], check=True)
        result = self.scan(image, "--out", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        _, summary = parse_json(result)
        self.assertEqual(summary["skipped"], len(first))
        self.assertEqual(summary["renamed"], 0)
        self.assertEqual(files_under(out), {name[1:]: data for name, data in files.items()})

    def test_files_that_map_to_one_name_are_all_recovered(self):
        # Deleted 8.3 names lose their first letter: both become _ILE1.TXT.
        files = {"/FILE1.TXT": b"first file\n", "/BILE1.TXT": b"second, longer file\n", "/KEEP.TXT": b"kept\n"}
        image = self.path("fat.img")
        fat_image(image, files, self.dir, deleted=["/FILE1.TXT", "/BILE1.TXT"])
        out = self.path("out")
        result = self.scan(image, "--out", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        _, summary = parse_json(result)
        self.assertEqual((summary["recovered"], summary["renamed"], summary["skipped"]), (3, 1, 0))
        recovered = files_under(out)
        self.assertEqual(sorted(recovered), ["KEEP.TXT", "_ILE1 (2).TXT", "_ILE1.TXT"])
        self.assertEqual(sorted(recovered.values()), sorted(files.values()))

        # Running it again finds each file where the first run put it.
        result = self.scan(image, "--out", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        _, summary = parse_json(result)
        self.assertEqual((summary["recovered"], summary["skipped"]), (0, 3))
        self.assertEqual(files_under(out), recovered)

    def test_a_separator_in_a_name_does_not_merge_two_files(self):
        layout = {"tree": [{"path": "/a\\b.txt", "type": "file", "data": {"text": "backslash\n"}},
                           {"path": "/a_b.txt", "type": "file", "data": {"text": "underscore\n"}}]}
        image = self.path("hfs.img")
        self.hfs_image(image, layout)
        out = self.path("out")
        result = self.scan(image, "--out", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        entries, summary = parse_json(result)
        self.assertEqual((summary["recovered"], summary["skipped"]), (2, 0))
        self.assertEqual(sorted(files_under(out).values()), [b"backslash\n", b"underscore\n"])
        self.assertEqual([e["saved_as"] for e in entries if "saved_as" in e], ["a_b (2).txt"])

    def test_dot_names_on_a_damaged_volume_are_listed_and_recovered_safely(self):
        files = {"/DOTFILE.TXT": b"a file named ..\n", "/SUB/DOTDIR/INNER.TXT": b"inside\n"}
        image = self.path("fat.img")
        fat_image(image, files, self.dir, fat_bits=12, kib=2000)
        with open(image, "r+b") as f:
            disk = bytearray(f.read())
            # Rename the root's DOTFILE.TXT to ".." and SUB's third entry (DOTDIR) to ".".
            at = disk.index(b"DOTFILE TXT")
            disk[at:at + 11] = b"..         "
            at = disk.index(b"DOTDIR     ")
            disk[at:at + 11] = b".          "
            f.seek(0)
            f.write(disk)
        out = self.path("out")
        result = self.scan(image, "--out", out)
        self.assertEqual(result.returncode, 0, result.stderr)
        entries, _ = parse_json(result)
        self.assertIn("/..", [e["path"] for e in entries])
        self.assertIn("/SUB/./INNER.TXT", [e["path"] for e in entries])
        self.assertEqual(files_under(out), {"_..": files["/DOTFILE.TXT"],
                                            "SUB/_./INNER.TXT": files["/SUB/DOTDIR/INNER.TXT"]})

    def saved_state(self):
        image = self.path("fat.img")
        fat_image(image, {"/report.txt": content(1, 3000), "/gone.txt": content(2, 5000)}, self.dir,
                  fat_bits=32, kib=40000, deleted=["/gone.txt"])
        state = self.path("scan.qvp")
        result = self.scan(image, "--save", state)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(state, "rb") as f:
            return image, state, f.read()

    def test_damaged_scan_state_files_are_refused_and_nothing_is_made(self):
        image, state, saved = self.saved_state()
        flipped = bytearray(saved)
        flipped[len(saved) // 2] ^= 0x04
        cases = [("a flipped bit", bytes(flipped), "checksum"),
                 ("appended bytes", saved + b"\0" * 16, "follow the end")]
        for what, data, message in cases:
            with self.subTest(what):
                with open(state, "wb") as f:
                    f.write(data)
                out = self.path("out")
                result = run_cli("--image", image, "load", state, "--out", out, workdir=self.dir)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertFalse(os.path.exists(out))
                with open(os.path.join(self.dir, "qv_log_file.log"), "rb") as log:
                    self.assertIn(message.encode(), log.read())

        # A file without the checksum (another program's) loads, with a warning.
        with open(state, "wb") as f:
            f.write(saved[:-8])
        result = run_cli("--image", image, "load", state, "--json", workdir=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("no checksum", result.stderr)
        self.assertIn("/_one.txt", [e["path"] for e in parse_json(result)[0]])

    def test_save_never_overwrites_another_file(self):
        image = self.path("fat.img")
        fat_image(image, {"/a.txt": b"a\n"}, self.dir)
        for size in (3, 22, 5000):
            with self.subTest(size=size):
                other = self.path(f"notes{size}.txt")
                with open(other, "wb") as f:
                    f.write(b"x" * size)
                result = self.scan(image, "--save", other)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("not a scan-state file", result.stderr)
                with open(other, "rb") as f:
                    self.assertEqual(f.read(), b"x" * size)

    def test_an_image_that_cannot_be_read_is_never_skipped(self):
        image = self.path("fat.img")
        fat_image(image, {"/a.txt": b"a\n"}, self.dir)
        missing = self.path("missing.img")
        env = dict(os.environ, FENNICK_IMAGES=missing + ":" + image)
        for command in (["scan", "--disk", "0", "--partition", "0"], ["disks"]):
            with self.subTest(command[0]):
                result = run_cli(*command, workdir=self.dir, env=env)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("missing.img", result.stderr)
                self.assertIn("No such file", result.stderr)

    def test_an_unreadable_image_says_permission_denied(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run the program as another user")
        image = self.path("fat.img")
        fat_image(image, {"/a.txt": b"a\n"}, self.dir)
        os.chmod(image, 0)
        os.chmod(self.dir, 0o777)

        def as_nobody():
            os.setgid(65534)
            os.setuid(65534)
        result = run_cli("--image", image, "scan", "--disk", "0", "--partition", "0", workdir=self.dir,
                         preexec_fn=as_nobody)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn("Permission denied", result.stderr)

    def hfs_image(self, path, layout):
        layout_path = path + ".json"
        with open(layout_path, "w") as f:
            json.dump(layout, f)
        manifest = path + ".manifest"
        subprocess.run([sys.executable, os.path.join(FIXTURES, "hfsplus_image.py"), "--layout", layout_path,
                        "--out", path, "--manifest", manifest], check=True)
        with open(manifest) as f:
            return json.load(f)["geometry"]

    def test_an_unreadable_root_folder_is_an_error(self):
        fat = self.path("fat.img")
        fat_image(fat, {"/a.txt": b"a\n"}, self.dir)
        with open(fat, "r+b") as f:
            reserved, fats, fat_sectors = struct.unpack_from("<HBxxxxxH", f.read(24), 14)
            f.truncate((reserved + fats * fat_sectors) * 512 + 100)  # the image ends inside the root folder
        hfs = self.path("hfs.img")
        geometry = self.hfs_image(hfs, {"tree": [{"path": "/Docs/a.txt", "type": "file", "data": {"text": "a\n"}}]})
        block = geometry["block_size"]
        catalog = geometry["catalog_extents"][0][0] * block
        node = geometry["catalog_node_size"]

        def overwrite(image, offset, data):
            copy = self.path("damaged-" + os.path.basename(image))
            shutil.copyfile(image, copy)
            with open(copy, "r+b") as f:
                f.seek(offset)
                f.write(data)
            return copy
        cases = [("FAT: the image ends in the root folder", fat),
                 ("HFS+: the catalog's root node destroyed",
                  overwrite(hfs, catalog + geometry["catalog_root_node"] * node, b"\xff" * node)),
                 ("HFS+: the catalog's header node zeroed", overwrite(hfs, catalog, bytes(node)))]
        for what, image in cases:
            with self.subTest(what):
                result = self.scan(image)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("root folder", result.stderr)

    def test_ctrl_c_during_a_deep_scan_recovers_what_was_found(self):
        image = self.path("raw.img")
        photos = [png(i, 20000) for i in range(3)]
        with open(image, "wb") as disk:
            for photo in photos:
                disk.write(photo + b"\0" * (-len(photo) % 4096))
            disk.truncate(64 << 30)  # sparse: a long search through zeros
        out = self.path("out")
        child = subprocess.Popen([CLI, "--image", image, "scan", "--disk", "0", "--partition", "0", "--deep",
                                  "--json", "--out", out], cwd=self.dir, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        time.sleep(1.5)
        child.send_signal(signal.SIGINT)
        stdout, stderr = child.communicate(timeout=300)
        _, summary = parse_json(subprocess.CompletedProcess([], child.returncode, stdout, stderr))
        if not summary["stopped"]:
            self.skipTest("the deep scan ended before the signal arrived")
        self.assertEqual(child.returncode, 4, stderr)
        self.assertEqual(sorted(files_under(out).values()), sorted(photos))
        self.assertEqual(summary["recovered"], 3)


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    FIXTURES = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
