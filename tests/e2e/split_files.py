"""Real files laid in two pieces on a raw image, as a used file system
leaves them, for the fragment benches and tests.

make_files(work, copies) makes files of the kinds whose content can be
checked as it is read (made by ImageMagick, ffmpeg, sqlite3, gcc, zip, gsf
ghostscript and Python's zipfile), each at least 24 KiB so that it spans several
clusters; it returns mixed_files.Sample records.

lay_out(path, split, whole, cluster, seed) writes an image where every file
starts on a cluster boundary: each file of `split` is cut at a cluster
boundary between a quarter and three quarters of its length, and its second
piece follows after other data (random clusters, or one of the `whole`
files); the `whole` files left are laid in one piece between gaps of random
bytes and zeros. It returns {name: [(offset, length), ...]}.
"""
import os
import random
import zipfile

import mixed_files
from mixed_files import Sample, _ffmpeg, _postscript, _prose, _run


def _zip_member_png(work, name, rng):
    path = os.path.join(work, name)
    _run(work, "convert", "-size", f"{rng.randint(90, 140)}x{rng.randint(60, 100)}", "plasma:", path)
    with open(path, "rb") as f:
        return f.read()


def _office_zip(path, members):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data, compress in members:
            archive.writestr(name, data, zipfile.ZIP_DEFLATED if compress else zipfile.ZIP_STORED)


def _ole(work, name, streams):
    """An OLE2 compound file made by gsf from files named after its streams."""
    folder = os.path.join(work, name + ".streams")
    os.makedirs(folder, exist_ok=True)
    for stream, data in streams:
        with open(os.path.join(folder, stream), "wb") as f:
            f.write(data)
    _run(folder, "gsf", "createole", os.path.join(work, name), *[stream for stream, _ in streams])


def make_files(work, copies=1, seed=5):
    rng = random.Random(seed)
    made = []

    def add(name, extension):
        made.append((name, extension))

    for i in range(copies):
        w, h = 420 + 40 * i, 300 + 20 * i
        _run(work, "convert", "-size", f"{w}x{h}", "plasma:", "-quality", "88", f"photo_s{i}.jpg")
        add(f"photo_s{i}.jpg", "jpg")
        _run(work, "convert", "-size", f"{160 + 16 * i}x120", "plasma:", f"picture_s{i}.png")
        add(f"picture_s{i}.png", "png")
        with open(os.path.join(work, f"pages_s{i}.ps"), "w") as f:
            f.write(_postscript(rng, 14 + 2 * i))
        _run(work, "ps2pdf", f"pages_s{i}.ps", f"pages_s{i}.pdf")
        add(f"pages_s{i}.pdf", "pdf")

        for n in range(4):
            with open(os.path.join(work, f"part_s{i}_{n}.txt"), "w") as f:
                f.write(_prose(rng, 150 + 40 * n))
        _run(work, "convert", "-size", "120x90", "plasma:", f"part_s{i}.bmp")
        _run(work, "zip", "-q", f"archive_s{i}.zip", *[f"part_s{i}_{n}.txt" for n in range(4)], f"part_s{i}.bmp")
        add(f"archive_s{i}.zip", "zip")
        _office_zip(os.path.join(work, f"report_s{i}.docx"), [
            ("[Content_Types].xml", '<?xml version="1.0"?><Types/>', True),
            ("word/document.xml", "<w:document>" + _prose(rng, 400) + "</w:document>", True),
            ("word/media/image1.png", _zip_member_png(work, f"docx_s{i}.png", rng), False)])
        add(f"report_s{i}.docx", "docx")
        rows = "".join(f'<row r="{r}"><c><v>{rng.randint(0, 10**9)}</v></c><c><v>{rng.random()}</v></c></row>'
                       for r in range(1, 2500))
        _office_zip(os.path.join(work, f"sheet_s{i}.xlsx"), [
            ("[Content_Types].xml", '<?xml version="1.0"?><Types/>', True),
            ("xl/workbook.xml", "<workbook/>", True),
            ("xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + rows + "</sheetData></worksheet>", True)])
        add(f"sheet_s{i}.xlsx", "xlsx")
        _office_zip(os.path.join(work, f"essay_s{i}.odt"), [
            ("mimetype", "application/vnd.oasis.opendocument.text", False),
            ("content.xml", "<office:document-content>" + _prose(rng, 400) + "</office:document-content>", True),
            ("Pictures/image1.png", _zip_member_png(work, f"odt_s{i}.png", rng), False)])
        add(f"essay_s{i}.odt", "odt")
        _ole(work, f"letter_s{i}.doc", [("WordDocument", _prose(rng, 500).encode()),
                                        ("1Table", bytes(rng.getrandbits(8) for _ in range(6000)))])
        add(f"letter_s{i}.doc", "doc")
        _ole(work, f"ledger_s{i}.xls", [("Workbook", bytes(rng.getrandbits(8) for _ in range(40000)))])
        add(f"ledger_s{i}.xls", "xls")

        video = ["-f", "lavfi", "-i", f"testsrc=duration={2 + i % 2}:size=320x240:rate=15"]
        _ffmpeg(work, f"clip_s{i}.mp4", *video, "-c:v", "mpeg4", "-q:v", "5")
        add(f"clip_s{i}.mp4", "mp4")
        _ffmpeg(work, f"clip_s{i}.avi", *video, "-c:v", "mjpeg", "-q:v", "6", "-f", "avi")
        add(f"clip_s{i}.avi", "avi")
        sine = ["-f", "lavfi", "-i", f"sine=frequency={330 + 50 * i}:duration={3 + i % 2}"]
        _ffmpeg(work, f"song_s{i}.mp3", *sine, "-c:a", "libmp3lame", "-b:a", "96k")
        add(f"song_s{i}.mp3", "mp3")
        _ffmpeg(work, f"voice_s{i}.wav", *sine, "-c:a", "pcm_s16le")
        add(f"voice_s{i}.wav", "wav")
        _run(work, "convert", "-size", f"{140 + 8 * i}x110", "plasma:", f"image_s{i}.bmp")
        add(f"image_s{i}.bmp", "bmp")

        db = os.path.join(work, f"notes_s{i}.sqlite")
        if os.path.exists(db):
            os.remove(db)
        script = "CREATE TABLE note(id INTEGER PRIMARY KEY, text TEXT);\nBEGIN;\n" + "".join(
            f"INSERT INTO note(text) VALUES('{line}');\n" for line in _prose(rng, 900).splitlines()) + "COMMIT;\n"
        with open(os.path.join(work, f"notes_s{i}.sql"), "w") as f:
            f.write(script)
        with open(os.path.join(work, f"notes_s{i}.sql")) as f:
            _run(work, "sqlite3", db, stdin=f)
        add(f"notes_s{i}.sqlite", "sqlite")

        table = ",".join(str(rng.randint(0, 10**6)) for _ in range(6000 + 500 * i))
        with open(os.path.join(work, f"tool_s{i}.c"), "w") as f:
            f.write(f"static const int table[] = {{{table}}};\n"
                    "int main(int argc, char **argv) { return table[argc] + (int)sizeof(table); }\n")
        _run(work, "gcc", "-O0", "-g", "-o", f"tool_s{i}", f"tool_s{i}.c")
        add(f"tool_s{i}", "elf")
        with open(os.path.join(work, f"story_s{i}.txt"), "w") as f:
            f.write(_prose(rng, 500 + 50 * i))
        add(f"story_s{i}.txt", "txt")

    samples = []
    for name, extension in made:
        with open(os.path.join(work, name), "rb") as f:
            samples.append(Sample(name, f.read(), extension, True, True))
    return samples


def _pad(data, cluster):
    return data + b"\0" * (-len(data) % cluster)


def lay_out(path, split, whole, cluster=4096, seed=1):
    rng = random.Random(seed)
    others = list(whole)
    rng.shuffle(others)
    pieces = {}
    with open(path, "wb") as disk:
        disk.write(b"\0" * cluster)

        def put(name, data):
            pieces.setdefault(name, []).append((disk.tell(), len(data)))
            disk.write(_pad(data, cluster))

        def gap():
            if rng.random() < 0.6:
                disk.write(os.urandom(cluster * rng.randint(1, 16)))
            else:
                disk.write(b"\0" * cluster * rng.randint(1, 8))

        for sample in sorted(split, key=lambda s: rng.random()):
            clusters = len(sample.data) // cluster
            cut = cluster * rng.randint(max(1, clusters // 4), max(1, 3 * clusters // 4))
            gap()
            put(sample.name, sample.data[:cut])
            # Between the pieces: random clusters, or a whole file.
            if others and rng.random() < 0.5:
                other = others.pop()
                put(other.name, other.data)
            else:
                disk.write(os.urandom(cluster * rng.randint(1, 64)))
            put(sample.name, sample.data[cut:])
        for other in others:
            gap()
            put(other.name, other.data)
        gap()
    return pieces


def split_count(pieces):
    return sum(1 for runs in pieces.values() if len(runs) > 1)


__all__ = ["make_files", "lay_out", "split_count", "mixed_files"]
