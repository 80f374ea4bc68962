#!/usr/bin/env python3
"""Deep-scan throughput and memory on a raw image of mixed content.

Builds an image of SIZE MiB (default 1024) holding real files of about 60
kinds (tests/e2e/mixed_files.py: ImageMagick, sox, ffmpeg, sqlite3, gcc,
the archivers and compressors...), laid on sector boundaries between
stretches of random data and zeros, then measures in one run:
  - `cat image > /dev/null` from the page cache (the image is read once
    before, so both runs read warm data),
  - `fennick-cli scan --deep --json` of it (every default kind enabled):
    wall time, throughput and peak memory, and the number of files carved;
    the reading rate leaves out the program's start-up (loading the engine
    and its plug-ins), measured by the same scan of a 1 MiB image; each
    figure is the best of five runs taken in turns,
  - the same deep scan of an image of half the size, to show how peak memory
    grows with the image,
and prints the ratios. Nothing here is asserted; it is read by people.

Usage: bench/deep_scan.py [SIZE-MiB]
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import mixed_files  # noqa: E402
CLI = os.path.join(ROOT, "build", "bin", "fennick-cli")
SECTOR = 512


def run_measured(args, cwd, keep_output=True):
    """Wall seconds, peak resident KiB and output lines of one child process.

    The peak is taken by /usr/bin/time: the resource usage Python gets back
    from a forked child also counts the memory this script held at the fork."""
    out_path = os.path.join(cwd, "stdout.txt") if keep_output else os.devnull
    peak_path = os.path.join(cwd, "peak.txt")
    start = time.monotonic()
    with open(out_path, "wb") as out, open(os.devnull, "wb") as sink:
        status = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", peak_path, *args], cwd=cwd, stdout=out,
                                 stderr=sink)
    elapsed = time.monotonic() - start
    if status != 0:
        raise SystemExit(f"{args[0]} failed with status {status}")
    lines = 0
    if keep_output:
        with open(out_path, "rb") as out:
            lines = out.read().count(b"\n")
    with open(peak_path) as peak:
        peak_kib = int(peak.read().split()[-1])
    return elapsed, peak_kib, lines


def make_samples(work):
    return [sample.data for sample in mixed_files.make_files(work, copies=1)]


def build_image(path, size_mib, samples, seed):
    rng = random.Random(seed)
    total = size_mib << 20
    # A zero first sector: random bytes or a sample there could read as a
    # partition table, and partition 0 would then be a part of the image.
    written = SECTOR
    with open(path, "wb") as disk:
        disk.write(b"\0" * SECTOR)
        while written < total:
            choice = rng.random()
            if choice < 0.45:
                piece = samples[rng.randrange(len(samples))]
            elif choice < 0.9:
                piece = os.urandom(SECTOR * rng.randint(64, 4096))
            else:
                piece = b"\0" * (SECTOR * rng.randint(64, 2048))
            piece = piece[: total - written]
            piece += b"\0" * (-len(piece) % SECTOR)
            disk.write(piece)
            written += len(piece)


def deep_scan(image, work):
    return run_measured([CLI, "--image", image, "scan", "--disk", "0", "--partition", "0", "--deep", "--json"], work)


def main():
    size_mib = int(sys.argv[1]) if len(sys.argv) > 1 else 1024
    work = tempfile.mkdtemp(prefix="fennick-bench-")
    try:
        samples = make_samples(work)
        image = os.path.join(work, "mixed.img")
        half = os.path.join(work, "half.img")
        build_image(image, size_mib, samples, 1)
        build_image(half, size_mib // 2, samples, 2)
        run_measured(["cat", image], work, keep_output=False)  # into the page cache
        startup = os.path.join(work, "startup.img")
        with open(image, "rb") as source, open(startup, "wb") as small:
            small.write(source.read(1 << 20))
        # Each figure is the best of five, taken in turns, so that a busy
        # moment of the machine does not decide the ratio.
        cat_runs, scan_runs, startup_runs = [], [], []
        for _ in range(5):
            cat_runs.append(run_measured(["cat", image], work, keep_output=False)[0])
            scan_runs.append(deep_scan(image, work))
            startup_runs.append(deep_scan(startup, work)[0])
        if len({lines for _, _, lines in scan_runs}) > 1:
            print(f"warning: the scans listed different numbers of entries: "
                  f"{[(round(t, 3), lines - 1) for t, _, lines in scan_runs]}")
        cat_seconds = min(cat_runs)
        scan_seconds, scan_kib, lines = min(scan_runs)
        startup_seconds = min(startup_runs)
        half_seconds, half_kib, half_lines = deep_scan(half, work)
        reading_seconds = max(scan_seconds - startup_seconds, 1e-6)
        mib = os.path.getsize(image) / 2**20
        print(f"image: {mib:.0f} MiB of real files, random data and zeros")
        print(f"cat from the page cache: {cat_seconds:8.3f} s, {mib / cat_seconds:8.0f} MiB/s")
        print(f"deep scan (all default kinds): {scan_seconds:8.3f} s, peak {scan_kib / 1024:7.1f} MiB, "
              f"{lines - 1} entries listed")
        print(f"  of which start-up: {startup_seconds:8.3f} s; reading: {reading_seconds:8.3f} s, "
              f"{mib / reading_seconds:8.0f} MiB/s")
        print(f"ratio deep-scan reading / cat throughput: {cat_seconds / reading_seconds:8.3f} (target at least 0.5); "
              f"with start-up: {cat_seconds / scan_seconds:8.3f}")
        print(f"half-size image: {half_seconds:8.3f} s, peak {half_kib / 1024:7.1f} MiB, {half_lines - 1} entries")
        print(f"peak memory growth per carved entry: "
              f"{max(scan_kib - half_kib, 0) * 1024 / max(lines - half_lines, 1):8.0f} bytes")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
