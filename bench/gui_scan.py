#!/usr/bin/env python3
"""Deep-scan speed through the GUI against the command line, on one image.

Builds the mixed-content image of bench/deep_scan.py (SIZE MiB, default
1024), reads it once into the page cache, then runs in one go:
  - `fennick-cli scan --deep --json` of its first partition,
  - `fennick-gui-bench IMAGE`, which starts the GUI's main window on Qt's
    offscreen platform, picks the same partition on the location page and
    runs the deep scan through the GUI's own path (notices batched onto the
    GUI thread, node intake, progress panel) until its finished view,
and compares the scans themselves: the GUI harness times its scan from the
start to the finished view; for the command line, the time of
`fennick-cli disks` on the same image (start-up and listing, no scan) is taken
off its wall time. Each is run three times and the median taken. The whole
process times are printed too. The last line is `ratio R` = CLI scan time /
GUI scan time: 1.0 means the GUI scans as fast, 0.9 that it takes 11% longer.
Nothing is asserted.

Usage: bench/gui_scan.py [SIZE-MiB]
"""
import os
import shutil
import sys
import tempfile
from statistics import median

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import deep_scan  # noqa: E402

GUI_BENCH = os.path.join(deep_scan.ROOT, "build", "bin", "fennick-gui-bench")


def main():
    size_mib = int(sys.argv[1]) if len(sys.argv) > 1 else 1024
    if not os.access(GUI_BENCH, os.X_OK):
        raise SystemExit(f"{GUI_BENCH} is not built (scripts/setup, then cmake --build build)")
    work = tempfile.mkdtemp(prefix="fennick-bench-")
    try:
        samples = deep_scan.make_samples(work)
        image = os.path.join(work, "mixed.img")
        deep_scan.build_image(image, size_mib, samples, 1)
        deep_scan.run_measured(["cat", image], work, keep_output=False)  # into the page cache
        cli_runs, start_runs, gui_runs, gui_scans = [], [], [], []
        for _ in range(3):
            cli_seconds, _, lines = deep_scan.deep_scan(image, work)
            cli_runs.append(cli_seconds)
            start_runs.append(deep_scan.run_measured([deep_scan.CLI, "--image", image, "disks"], work)[0])
            gui_seconds, gui_kib, _ = deep_scan.run_measured([GUI_BENCH, image], work)
            gui_runs.append(gui_seconds)
            with open(os.path.join(work, "stdout.txt")) as out:
                report = out.read().split()
            inner = dict(zip(report[0::2], report[1::2]))
            gui_scans.append(float(inner["seconds"]))
        cli_scan = max(median(cli_runs) - median(start_runs), 1e-3)
        gui_scan = median(gui_scans)
        mib = os.path.getsize(image) / 2**20
        print(f"image: {mib:.0f} MiB of real files, random data and zeros")
        print(f"fennick-cli scan --deep: {median(cli_runs):8.3f} s in all, start-up {median(start_runs):.3f} s, "
              f"scan {cli_scan:.3f} s ({mib / cli_scan:.0f} MiB/s), {lines - 1} entries")
        print(f"GUI deep scan:           {median(gui_runs):8.3f} s in all, scan {gui_scan:.3f} s "
              f"({mib / gui_scan:.0f} MiB/s), {inner.get('files', '?')} files counted, peak {gui_kib / 1024:.1f} MiB")
        print(f"ratio {cli_scan / gui_scan:.3f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
