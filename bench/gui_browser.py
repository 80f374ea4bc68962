#!/usr/bin/env python3
"""The result browser with many found files, offscreen.

Builds a FAT32 image of FILES files in FOLDERS folders (the generator of
bench/fat_quick_scan.py) and deletes every file (mdel), so that a quick scan
through the GUI finds them all. Then runs
`fennick-gui-bench IMAGE --quick --browse`, which scans through the GUI's
own path and times, in the result browser: the fill of the largest group
(its files counted and its first page of 100 rows listed), sorting that
page by size, and switching views (the slowest of three). Prints the scan
time and, as the last line, one JSON object:
{"files": N, "group_files": G, "page_fill_ms": ..., "sort_ms": ..., "view_switch_ms": ...}
Targets: page fill under 50 ms, sorting and view switches under 500 ms.
Nothing is asserted.

Usage: bench/gui_browser.py [FILES] [FOLDERS]   (defaults 100000, 300)
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fat_quick_scan  # noqa: E402

GUI_BENCH = os.path.join(fat_quick_scan.ROOT, "build", "bin", "fennick-gui-bench")


def main():
    files = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
    folders = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    if not os.access(GUI_BENCH, os.X_OK):
        raise SystemExit(f"{GUI_BENCH} is not built (scripts/setup, then cmake --build build)")
    work = tempfile.mkdtemp(prefix="fennick-bench-")
    try:
        image = os.path.join(work, "fat32.img")
        fat_quick_scan.build_image(image, files, folders, work)
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        subprocess.run(["mdel", "-i", image] + [f"::/folder{f:04d}/*" for f in range(folders)], check=True, env=env)
        out = subprocess.run([GUI_BENCH, image, "--quick", "--browse"], cwd=work, capture_output=True, text=True,
                             check=True).stdout.splitlines()
        # The engine prints lines of its own ("open dev = ..."): take ours.
        line = next(text for text in out if text.startswith("seconds "))
        scan = dict(zip(line.split()[0::2], line.split()[1::2]))
        print(f"image: {files} deleted files in {folders} folders")
        print(f"quick scan through the GUI: {scan['seconds']} s, {scan['files']} files taken in")
        print(out[-1])
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
