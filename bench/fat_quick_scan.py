#!/usr/bin/env python3
"""Quick-scan speed and memory on a FAT32 volume with many files.

Builds a FAT32 image holding FILES files in FOLDERS folders (mkfs.fat and
mtools), then measures in one run:
  - the wall time of `cat image > /dev/null` (reading every byte),
  - the wall time and peak memory of `fennick-cli scan --json` of it,
  - the peak memory of `fennick-cli disks` (the engine started, no scan),
and prints the ratios. Nothing here is asserted; it is read by people.

Usage: bench/fat_quick_scan.py [FILES] [FOLDERS]   (defaults 20000, 300)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CLI = os.path.join(ROOT, "build", "bin", "fennick-cli")


def run_measured(args, cwd):
    """Wall seconds and peak resident KiB of one child process."""
    start = time.monotonic()
    with open(os.devnull, "wb") as sink:
        child = subprocess.Popen(args, cwd=cwd, stdout=sink, stderr=sink)
        _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.monotonic() - start
    if status != 0:
        raise SystemExit(f"{args[0]} failed with status {status}")
    return elapsed, usage.ru_maxrss


def build_image(path, files, folders, work):
    tree = os.path.join(work, "tree")
    for f in range(folders):
        os.makedirs(os.path.join(tree, f"folder{f:04d}"))
    for i in range(files):
        with open(os.path.join(tree, f"folder{i % folders:04d}", f"file-{i:06d}.txt"), "wb") as out:
            out.write(b"x" * (200 + i % 3000))
    size_kib = max(64 * 1024, files * 8)
    subprocess.run(["mkfs.fat", "-C", "-F", "32", path, str(size_kib)], check=True, stdout=subprocess.DEVNULL)
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    subprocess.run(["mcopy", "-s", "-i", path] + [os.path.join(tree, d) for d in sorted(os.listdir(tree))] + ["::/"],
                   check=True, env=env)


def main():
    files = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
    folders = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    work = tempfile.mkdtemp(prefix="fennick-bench-")
    try:
        image = os.path.join(work, "fat32.img")
        build_image(image, files, folders, work)
        cat_seconds, _ = run_measured(["cat", image], work)
        base_seconds, base_kib = run_measured([CLI, "--image", image, "disks"], work)
        scans = [run_measured([CLI, "--image", image, "scan", "--disk", "0", "--partition", "0", "--json"], work)
                 for _ in range(3)]
        scan_seconds = min(s for s, _ in scans)
        scan_kib = max(k for _, k in scans)
        entries = files + folders
        image_mib = os.path.getsize(image) / 2**20
        print(f"image: {image_mib:.0f} MiB FAT32, {files} files in {folders} folders")
        print(f"cat of the image:        {cat_seconds:8.3f} s")
        print(f"engine start (disks):    {base_seconds:8.3f} s, peak {base_kib / 1024:7.1f} MiB")
        print(f"quick scan + listing:    {scan_seconds:8.3f} s, peak {scan_kib / 1024:7.1f} MiB (best of 3)")
        print(f"ratio scan / cat:        {scan_seconds / cat_seconds:8.2f}")
        print(f"memory above the engine: {(scan_kib - base_kib) * 1024 / entries:8.0f} bytes per entry")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
