#!/usr/bin/env python3
"""The committed skin pictures are the generator's: every picture it paints is
installed under the same name with the same pixel size and kind, and nothing
is installed that it does not paint. (Bytes may differ with the machine's
fonts, so they are not compared.)"""
import os
import struct
import subprocess
import sys
import tempfile


def picture_size(path):
    with open(path, "rb") as f:
        head = f.read(32)
    if head.startswith(b"\x89PNG\r\n\x1a\n"):
        return "png", struct.unpack(">II", head[16:24])
    if head[:6] in (b"GIF87a", b"GIF89a"):
        return "gif", struct.unpack("<HH", head[6:10])
    if head[:2] == b"BM":
        width, height = struct.unpack("<ii", head[18:26])
        return "bmp", (width, abs(height))
    if head[:3] == b"\xff\xd8\xff":
        return "jpg", None  # size read by the GUI; kind is enough here
    return "unknown", None


def pictures(folder):
    found = {}
    for base, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(base, name)
            found[os.path.relpath(path, folder)] = picture_size(path)
    return found


def main():
    generator, installed = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as scratch:
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        subprocess.run([generator, scratch], check=True, env=env, stdout=subprocess.DEVNULL)
        painted, committed = pictures(scratch), pictures(installed)
    problems = [f"not installed: {name}" for name in painted if name not in committed]
    problems += [f"not painted by the generator: {name}" for name in committed if name not in painted]
    problems += [f"{name}: installed {committed[name]}, painted {painted[name]}"
                 for name in painted if name in committed and committed[name] != painted[name]]
    for problem in problems:
        print(problem)
    print(f"{len(painted)} pictures painted, {len(committed)} installed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
