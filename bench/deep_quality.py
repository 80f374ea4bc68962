#!/usr/bin/env python3
"""What a deep scan gives back from a disk of real files of many kinds.

Makes COPIES (default 8) files of each of about 60 kinds with the usual
Debian tools (see tests/e2e/mixed_files.py), lays them on 512-byte boundaries of a raw
image between gaps of random bytes and zeros, deep-scans the image with
fennick-cli, recovers every carved file and compares:
  - per kind: files back byte-exact, with trailing bytes, cut short, missing;
  - outputs that match no real file (junk), by extension;
and prints the shares against the goals (at least 95% byte-exact, junk under
5% of the outputs). Files of kinds the carver does not know (xz, zstd, lz4)
are laid too: nothing should come back of them. Nothing is asserted.

Usage: bench/deep_quality.py [COPIES] [--size=MiB] [--keep]
(--size spreads the files over an image of about that size, the gaps between
them growing to fill it.)
"""
import collections
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "e2e"))
import mixed_files  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CLI = os.path.join(ROOT, "build", "bin", "fennick-cli")
SECTOR = 512


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    copies = int(args[0]) if args else 8
    size_mib = next((int(a.split("=", 1)[1]) for a in sys.argv[1:] if a.startswith("--size=")), 0)
    work = tempfile.mkdtemp(prefix="fennick-quality-")
    try:
        samples = mixed_files.make_files(work, copies)
        image = os.path.join(work, "mixed.img")
        total = sum(len(s.data) for s in samples)
        gap = max(1, ((size_mib << 20) - total) // max(len(samples), 1) // SECTOR)
        offsets = mixed_files.lay_out(image, samples, SECTOR, seed=3, gap_sectors=(1, max(64, 2 * gap)))
        outputs, seconds = mixed_files.carve(CLI, image, work)
        verdicts, junk = mixed_files.grade(samples, outputs)

        carvable = [s for s in samples if s.carvable]
        table = collections.defaultdict(collections.Counter)
        for sample in carvable:
            table[sample.extension][verdicts[sample.name]] += 1
        print(f"image: {os.path.getsize(image) / 2**20:.0f} MiB, {len(carvable)} files of {len(table)} kinds "
              f"(+ {len(samples) - len(carvable)} of unknown kinds), deep scan {seconds:.1f} s")
        print(f"{'kind':8} {'exact':>6} {'long':>6} {'cut':>6} {'missing':>8}")
        for extension in sorted(table):
            row = table[extension]
            mark = "" if row["exact"] == sum(row.values()) else "   <"
            print(f"{extension:8} {row['exact']:6} {row['long']:6} {row['cut']:6} {row['missing']:8}{mark}")
        for sample in carvable:
            if verdicts[sample.name] != "exact":
                print(f"  {verdicts[sample.name]:8} {sample.name} ({len(sample.data)} bytes at "
                      f"{offsets[sample.name]})")
        by_extension = collections.Counter(os.path.splitext(p)[1] for p in junk)
        print(f"junk by extension: {dict(by_extension.most_common())}")
        for path in sorted(junk):
            print(f"  junk {path} ({len(outputs[path])} bytes)")
        exact = sum(1 for s in carvable if verdicts[s.name] == "exact")
        print(f"byte-exact: {exact} of {len(carvable)} = {100 * exact / len(carvable):.1f}% (goal at least 95%)")
        print(f"junk: {len(junk)} of {len(outputs)} outputs = {100 * len(junk) / max(len(outputs), 1):.1f}% "
              f"(goal under 5%)")
        if "--keep" in sys.argv:
            print(f"kept in {work}")
            work = None
    finally:
        if work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
