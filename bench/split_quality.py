#!/usr/bin/env python3
"""What a deep scan gives back from files laid in two pieces.

Makes COPIES (default 2) files of each kind whose content can be checked
(tests/e2e/split_files.py: JPEG, PNG, PDF, ZIP, docx, xlsx, odt, doc, xls,
MP4, AVI, MP3, WAV, BMP, SQLite, ELF, text), lays each in two pieces on 4 KiB
clusters of a raw image with other data between the pieces (random clusters
or whole files from tests/e2e/mixed_files.py), deep-scans the image with
fennick-cli and prints per kind how many split files came back byte-exact,
with trailing bytes, cut or missing, and the same for the whole files laid
beside them. Nothing is asserted.

Usage: bench/split_quality.py [COPIES] [--keep]
"""
import collections
import os
import shutil
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import mixed_files  # noqa: E402
import split_files  # noqa: E402

CLI = os.path.join(ROOT, "build", "bin", "fennick-cli")


def table(samples, verdicts):
    rows = collections.defaultdict(collections.Counter)
    for sample in samples:
        rows[sample.extension][verdicts[sample.name]] += 1
    return rows


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    copies = int(args[0]) if args else 2
    work = tempfile.mkdtemp(prefix="fennick-split-")
    try:
        split = split_files.make_files(work, copies)
        whole = [s for s in mixed_files.make_files(work, copies=1) if s.carvable and s.exact]
        image = os.path.join(work, "split.img")
        pieces = split_files.lay_out(image, split, whole)
        outputs, seconds = mixed_files.carve(CLI, image, work)
        verdicts, junk = mixed_files.grade(split + whole, outputs)
        print(f"image: {os.path.getsize(image) / 2**20:.1f} MiB, {len(split)} files in two pieces, "
              f"{len(whole)} whole files, deep scan {seconds:.1f} s")
        for title, samples in (("split", split), ("whole", whole)):
            rows = table(samples, verdicts)
            print(f"{title} files: {'kind':8} {'exact':>6} {'long':>6} {'cut':>6} {'missing':>8}")
            for extension in sorted(rows):
                row = rows[extension]
                print(f"             {extension:8} {row['exact']:6} {row['long']:6} {row['cut']:6} {row['missing']:8}")
        exact_split = sum(1 for s in split if verdicts[s.name] == "exact")
        exact_whole = sum(1 for s in whole if verdicts[s.name] == "exact")
        print(f"split files back byte-exact: {exact_split} of {len(split)} "
              f"= {100 * exact_split / len(split):.1f}% (goal at least 66.7%)")
        print(f"whole files back byte-exact: {exact_whole} of {len(whole)} (goal: all)")
        print(f"outputs that match no file: {len(junk)} of {len(outputs)}")
        if "--keep" in sys.argv:
            print(f"kept in {work} ({sum(len(r) for r in pieces.values())} pieces)")
            work = None
    finally:
        if work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
