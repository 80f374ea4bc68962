"""fennick-cli disks, tried as a user would: images made with real tools
(sfdisk, sgdisk, mkfs.fat) or written here (Apple partition map), listed
as text and as JSON.

Usage: cli_disks_test.py PATH-TO-fennick-cli
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

CLI = None
MIB = 1024 * 1024


def make_file(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def make_mbr_image(path):
    """Primary FAT32 partition, an extended partition with two logicals."""
    make_file(path, 64 * MIB)
    script = ("label: dos\n"
              "start=2048, size=20480, type=c\n"
              "start=22528, type=5\n"
              "start=24576, size=10240, type=83\n"
              "start=36864, size=8192, type=7\n")
    subprocess.run(["sfdisk", "--quiet", path], input=script, text=True, check=True,
                   stdout=subprocess.DEVNULL)


def make_gpt_image(path):
    make_file(path, 64 * MIB)
    subprocess.run(["sgdisk", "-n", "1:2048:+10M", "-t", "1:ef00", "-c", "1:EFI system",
                    "-n", "2:0:+20M", "-t", "2:af00", "-c", "2:Mac data", path],
                   check=True, stdout=subprocess.DEVNULL)


def apm_entry(map_blocks, start, count, name, kind):
    entry = struct.pack(">2sHIII32s32s", b"PM", 0, map_blocks, start, count,
                        name.encode(), kind.encode())
    return entry.ljust(512, b"\0")


def make_apm_image(path):
    blocks = 32 * MIB // 512
    with open(path, "wb") as f:
        f.write(struct.pack(">2sHI", b"ER", 512, blocks).ljust(512, b"\0"))
        f.write(apm_entry(3, 1, 63, "Apple", "Apple_partition_map"))
        f.write(apm_entry(3, 64, 40000, "Macintosh HD", "Apple_HFS"))
        f.write(apm_entry(3, 40064, blocks - 40064, "Extra", "Apple_Free"))
        f.truncate(blocks * 512)


def make_bare_fat_image(path):
    subprocess.run(["mkfs.fat", "-C", "-F", "16", "-n", "BARE", path, str(32 * 1024)],
                   check=True, stdout=subprocess.DEVNULL)


def run_cli(*args, workdir):
    return subprocess.run([CLI, *args], cwd=workdir, capture_output=True, text=True, timeout=120)


def used(partitions):
    """(start, length) of the entries that are not gaps or containers."""
    return [(p["start"], p["length"]) for p in partitions
            if p["kind"] not in ("unallocated", "extended")]


class DisksCommand(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fennick-e2e-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def image(self, name, maker):
        path = os.path.join(self.dir, name)
        maker(path)
        return path

    def disks_json(self, *images):
        args = []
        for image in images:
            args += ["--image", image]
        result = run_cli(*args, "disks", "--json", workdir=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)["devices"]

    def test_each_table_kind_lists_its_partitions(self):
        cases = [
            ("mbr.img", make_mbr_image, "MBR",
             [(1 * MIB, 10 * MIB), (12 * MIB, 5 * MIB), (18 * MIB, 4 * MIB)]),
            ("gpt.img", make_gpt_image, "GPT", [(1 * MIB, 10 * MIB), (11 * MIB, 20 * MIB)]),
            ("apm.img", make_apm_image, "APM", [(64 * 512, 40000 * 512)]),
            ("bare.img", make_bare_fat_image, "none (whole disk)", [(0, 32 * MIB)]),
        ]
        for name, maker, scheme, expected in cases:
            with self.subTest(image=name):
                path = self.image(name, maker)
                devices = self.disks_json(path)
                disk = devices[0]
                self.assertEqual(disk["number"], 0)
                self.assertEqual(disk["path"], path)
                self.assertEqual(disk["size"], os.path.getsize(path))
                self.assertEqual(disk["sector_size"], 512)
                self.assertEqual(disk["kind"], "image")
                self.assertTrue(disk["serial"])
                self.assertEqual(disk["scheme"], scheme)
                listed = used(disk["partitions"])
                if scheme == "APM":  # the map entry itself may be listed too
                    listed = [p for p in listed if p[0] >= 64 * 512]
                self.assertEqual(listed, expected)
                self.assertEqual([p["index"] for p in disk["partitions"]],
                                 list(range(len(disk["partitions"]))))

    def test_labels_and_kinds(self):
        devices = self.disks_json(self.image("gpt.img", make_gpt_image),
                                  self.image("mbr.img", make_mbr_image))
        gpt, mbr = devices[0]["partitions"], devices[1]["partitions"]
        self.assertIn("Mac data", [p["label"] for p in gpt])
        kinds = [p["kind"] for p in mbr if p["kind"] != "unallocated"]
        self.assertEqual(kinds, ["partition", "extended", "logical", "logical"])

    def test_two_images_are_devices_0_and_1_and_a_missing_one_is_reported(self):
        first = self.image("first.img", make_bare_fat_image)
        second = self.image("second.img", make_gpt_image)
        missing = os.path.join(self.dir, "missing.img")
        result = run_cli("--image", first, "--image", missing, "--image", second,
                         "disks", "--json", workdir=self.dir)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("missing.img", result.stderr)
        devices = json.loads(result.stdout)["devices"]
        self.assertEqual([d["path"] for d in devices[:2]], [first, second])

    def test_table_output_for_people(self):
        path = self.image("mbr.img", make_mbr_image)
        result = run_cli("--image", path, "disks", workdir=self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(f"Device 0: {path}", result.stdout)
        self.assertIn("partition table: MBR", result.stdout)
        self.assertIn("logical", result.stdout)
        self.assertNotIn("open dev =", result.stdout)  # engine traces stay off the results


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
