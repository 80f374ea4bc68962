"""Real files of many kinds, made by the usual Debian tools, for the deep-scan
benches and tests.

make_files(work, copies) returns a list of Sample(name, data, extension,
carvable, exact): `extension` is the one the carver should give, `carvable`
is False for files of kinds the carver does not know (xz, zstd, lz4): those
must come back as nothing at all, not as pieces; `exact` is False for kinds
whose end the carver does not know (they may come back with trailing bytes). Each maker gets a copy number and
makes a different file for each (sizes, contents and seeds vary), so that no
two samples are equal.
"""
import collections
import json
import os
import random
import shutil
import struct
import subprocess
import time
import zipfile

Sample = collections.namedtuple("Sample", "name data extension carvable exact")

FONTS = "/usr/share/fonts/truetype/dejavu"
WORDS = ("recovery disk folder photo holiday letter invoice garden river mountain report budget meeting "
         "summer winter friend family station music number table window orange paper").split()


def _run(work, *args, stdin=None, stdout=None):
    subprocess.run(list(args), cwd=work, check=True, stdin=stdin,
                   stdout=stdout if stdout is not None else subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def _prose(rng, lines):
    return "".join(" ".join(rng.choice(WORDS) for _ in range(rng.randint(6, 14))).capitalize() + ".\n"
                   for _ in range(lines))


def _ffmpeg(work, out, *args):
    _run(work, "ffmpeg", "-nostdin", "-loglevel", "error", "-y", *args, out)


def _video_source(i):
    return ["-f", "lavfi", "-i", f"testsrc=duration={1 + i % 3}:size={160 + 32 * (i % 4)}x120:rate=15"]


def _audio_source(i):
    return ["-f", "lavfi", "-i", f"sine=frequency={300 + 40 * i}:duration={1 + i % 3}"]


def _pdf(rng, pages):
    """A PDF with an incremental update appended (two %%EOF markers)."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % (3 + 2 * p) for p in range(pages)) +
               b"] /Count %d >>" % pages]
    for p in range(pages):
        text = " ".join(rng.choice(WORDS) for _ in range(8)).encode()
        stream = b"BT /F1 12 Tf 72 720 Td (" + text + b") Tj ET"
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R >>" % (4 + 2 * p))
        objects.append(b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream")
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    # The update replaces the catalog.
    update = len(out)
    out += b"1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Lang (en) >>\nendobj\n"
    xref2 = len(out)
    out += b"xref\n1 1\n%010d 00000 n \n" % update
    out += b"trailer\n<< /Size %d /Root 1 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref, xref2)
    return bytes(out)


def _postscript(rng, pages):
    body = "".join(f"%%Page: {p + 1} {p + 1}\n/Helvetica findfont 12 scalefont setfont\n"
                   + "".join(f"72 {720 - 14 * n} moveto ({line}) show\n"
                             for n, line in enumerate(_prose(rng, 30).splitlines()))
                   + "showpage\n" for p in range(pages))
    return (f"%!PS-Adobe-3.0\n%%Creator: notes\n%%Pages: {pages}\n%%EndComments\n" + body +
            "%%Trailer\n%%EOF\n")


def _midi(rng, tracks):
    chunks = [b"MThd" + struct.pack(">IHHH", 6, 1, tracks, 96)]
    for _ in range(tracks):
        events = bytearray()
        for _ in range(rng.randint(20, 200)):
            note = rng.randint(40, 90)
            events += bytes([0, 0x90, note, 100, 48, 0x80, note, 0])
        events += b"\x00\xff\x2f\x00"
        chunks.append(b"MTrk" + struct.pack(">I", len(events)) + events)
    return b"".join(chunks)


def _pcap(rng, packets):
    out = bytearray(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
    for n in range(packets):
        payload = bytes(rng.getrandbits(8) for _ in range(rng.randint(60, 1500)))
        out += struct.pack("<IIII", 1700000000 + n, rng.randint(0, 999999), len(payload), len(payload)) + payload
    return bytes(out)


def make_files(work, copies=6, seed=7):
    rng = random.Random(seed)
    made = []  # (file name in work, extension given by the carver, carvable, exact)
    fonts = sorted(f for f in os.listdir(FONTS) if f.endswith(".ttf")) if os.path.isdir(FONTS) else []

    def add(name, extension, carvable=True, exact=True):
        made.append((name, extension, carvable, exact))

    def write(name, data):
        with open(os.path.join(work, name), "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)

    for i in range(copies):
        w, h = 200 + 97 * i, 150 + 61 * i
        _run(work, "convert", "-size", f"{w}x{h}", f"plasma:", "-seed", str(i), "-quality", str(70 + 4 * i),
             f"photo{i}.jpg")
        add(f"photo{i}.jpg", "jpg")
        _run(work, "convert", "-size", f"{w // 2}x{h // 2}", "plasma:", f"picture{i}.png")
        add(f"picture{i}.png", "png")
        _run(work, "convert", "-size", f"{40 + 9 * i}x{30 + 5 * i}", "gradient:blue-yellow", f"anim{i}.gif")
        add(f"anim{i}.gif", "gif")
        _run(work, "convert", "-size", f"{33 + i}x{17 + 3 * i}", "plasma:", f"BMP3:image{i}.bmp")
        add(f"image{i}.bmp", "bmp")
        _run(work, "convert", "-size", f"{120 + 10 * i}x90", "plasma:",
             *(["-compress", "lzw"] if i % 2 else []), f"scan{i}.tif")
        add(f"scan{i}.tif", "tif")
        _run(work, "convert", "-size", f"{64 + 8 * i}x48", "plasma:", f"paint{i}.pcx")
        add(f"paint{i}.pcx", "pcx")
        _run(work, "convert", "-size", "64x64", "plasma:", "-define", "icon:auto-resize=16,32,48", f"icon{i}.ico")
        add(f"icon{i}.ico", "ico")
        _run(work, "convert", "-size", f"{50 + 5 * i}x40", "plasma:", f"layers{i}.psd")
        add(f"layers{i}.psd", "psd")
        write(f"drawing{i}.ps", _postscript(rng, 1 + i))
        add(f"drawing{i}.ps", "ps")
        write(f"paper{i}.pdf", _pdf(rng, 1 + i))
        add(f"paper{i}.pdf", "pdf")

        _run(work, "sox", "-n", "-r", "22050", "-c", "1", f"tone{i}.wav", "synth", str(0.3 + 0.2 * i), "sine",
             str(300 + 50 * i))
        add(f"tone{i}.wav", "wav")
        _run(work, "sox", f"tone{i}.wav", f"tone{i}.au")
        add(f"tone{i}.au", "au")
        _run(work, "sox", f"tone{i}.wav", f"tone{i}.aiff")
        add(f"tone{i}.aiff", "aif")
        _run(work, "sox", f"tone{i}.wav", f"tone{i}.flac")
        add(f"tone{i}.flac", "flac")
        _run(work, "sox", f"tone{i}.wav", f"tone{i}.ogg")
        add(f"tone{i}.ogg", "ogg")
        _run(work, "lame", "--quiet", "-b", str(64 + 32 * (i % 3)), f"tone{i}.wav", f"tone{i}.mp3")
        add(f"tone{i}.mp3", "mp3")
        write(f"song{i}.mid", _midi(rng, 1 + i % 3))
        add(f"song{i}.mid", "mid")

        _ffmpeg(work, f"clip{i}.avi", *_video_source(i), "-c:v", "mjpeg")
        add(f"clip{i}.avi", "avi")
        _ffmpeg(work, f"clip{i}.mp4", *_video_source(i), "-c:v", "mpeg4",
                *(["-movflags", "+faststart"] if i % 2 else []))
        add(f"clip{i}.mp4", "mp4")
        _ffmpeg(work, f"clip{i}.mov", *_video_source(i), "-c:v", "mjpeg")
        add(f"clip{i}.mov", "mov")
        _ffmpeg(work, f"clip{i}.mkv", *_video_source(i), "-c:v", "mpeg4")
        add(f"clip{i}.mkv", "mkv")
        _ffmpeg(work, f"clip{i}.flv", *_video_source(i), "-c:v", "flv1")
        add(f"clip{i}.flv", "flv")
        _ffmpeg(work, f"clip{i}.wmv", *_video_source(i), "-c:v", "wmv2")
        add(f"clip{i}.wmv", "wmv")
        _ffmpeg(work, f"voice{i}.wma", *_audio_source(i), "-c:a", "wmav2")
        add(f"voice{i}.wma", "wma")
        _ffmpeg(work, f"clip{i}.ts", *_video_source(i), "-c:v", "mpeg2video", "-f", "mpegts")
        add(f"clip{i}.ts", "ts")
        _ffmpeg(work, f"clip{i}.mpg", *_video_source(i), "-c:v", "mpeg2video", "-f", "vob")
        add(f"clip{i}.mpg", "mpg")

        text = _prose(rng, 20 + 40 * i)
        write(f"letter{i}.txt", text)
        add(f"letter{i}.txt", "txt")
        write(f"page{i}.html", "<!DOCTYPE html>\n<html><head><title>Notes</title></head><body>\n" +
              "".join(f"<p>{line}</p>\n" for line in _prose(rng, 10 + 20 * i).splitlines()) + "</body></html>\n")
        add(f"page{i}.html", "html")
        write(f"tool{i}.py", "#!/usr/bin/env python3\n" +
              "".join(f"def step_{n}(value):\n    return value * {n} + {i}\n\n" for n in range(10 + 15 * i)))
        add(f"tool{i}.py", "py")
        _run(work, "zip", "-q", f"archive{i}.zip", f"letter{i}.txt", f"picture{i}.png", f"tone{i}.wav")
        add(f"archive{i}.zip", "zip")
        _run(work, "zip", "-q", "-0", f"stored{i}.zip", f"picture{i}.png", f"page{i}.html")
        add(f"stored{i}.zip", "zip")
        _run(work, "7z", "a", "-bd", "-y", f"packed{i}.7z", f"letter{i}.txt", f"image{i}.bmp")
        add(f"packed{i}.7z", "7z")
        _run(work, "tar", "cf", f"bundle{i}.tar", f"letter{i}.txt", f"photo{i}.jpg")
        add(f"bundle{i}.tar", "tar")
        with open(os.path.join(work, f"letter{i}.txt.gz"), "wb") as f:
            _run(work, "gzip", "-c", f"-{1 + i}", f"tone{i}.wav", stdout=f)
        add(f"letter{i}.txt.gz", "gz")
        with open(os.path.join(work, f"tone{i}.wav.bz2"), "wb") as f:
            _run(work, "bzip2", "-c", f"tone{i}.wav", stdout=f)
        add(f"tone{i}.wav.bz2", "bz2")
        _run(work, "ar", "rc", f"objects{i}.a", f"letter{i}.txt", f"tool{i}.py")
        add(f"objects{i}.a", "a")
        _run(work, "genisoimage", "-quiet", "-o", f"disc{i}.iso", f"letter{i}.txt", f"photo{i}.jpg")
        add(f"disc{i}.iso", "iso")
        _run(work, "sqlite3", f"contacts{i}.sqlite",
             "create table people(name text, note text);" +
             "".join(f"insert into people values('person {n}', '{_prose(rng, 1).strip()}');" for n in range(40 * (i + 1))))
        add(f"contacts{i}.sqlite", "sqlite")
        write(f"hello{i}.c", f'#include <stdio.h>\nint main(void) {{ puts("hello {i}"); return {i}; }}\n')
        _run(work, "gcc", "-O1", *(["-g"] if i % 2 else []), "-o", f"hello{i}", f"hello{i}.c")
        add(f"hello{i}", "elf")
        _run(work, "/usr/bin/python3", "-c", f"import py_compile; py_compile.compile('tool{i}.py', 'tool{i}.pyc')")
        add(f"tool{i}.pyc", "pyc")
        _run(work, "gsf", "createole", f"storage{i}.doc", f"letter{i}.txt", f"image{i}.bmp")
        add(f"storage{i}.doc", "doc")
        write(f"capture{i}.pcap", _pcap(rng, 5 + 10 * i))
        add(f"capture{i}.pcap", "pcap")
        with zipfile.ZipFile(os.path.join(work, f"report{i}.docx"), "w", zipfile.ZIP_DEFLATED) as docx:
            docx.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types/>')
            docx.writestr("word/document.xml", "<w:document>" + _prose(rng, 30) + "</w:document>")
        add(f"report{i}.docx", "docx")
        _ffmpeg(work, f"clip{i}.m2ts", *_video_source(i), "-c:v", "mpeg2video", "-f", "mpegts",
                "-mpegts_m2ts_mode", "1")
        add(f"clip{i}.m2ts", "m2ts")
        _ffmpeg(work, f"clip{i}.webm", *_video_source(i), "-c:v", "libvpx", "-f", "webm")
        add(f"clip{i}.webm", "webm")
        _ffmpeg(work, f"clip{i}.3gp", "-f", "lavfi", "-i", f"testsrc=duration={1 + i % 2}:size=176x144:rate=15",
                "-c:v", "h263", "-f", "3gp")
        add(f"clip{i}.3gp", "3gp")
        _ffmpeg(work, f"voice{i}.m4a", *_audio_source(i), "-c:a", "aac")
        add(f"voice{i}.m4a", "m4a")
        _ffmpeg(work, f"clip{i}.swf", *_video_source(i), "-c:v", "flv1", "-f", "swf")
        add(f"clip{i}.swf", "swf")
        _ffmpeg(work, f"tape{i}.dv", "-f", "lavfi", "-i", f"testsrc=duration={0.2 + 0.04 * i}:size=720x576:rate=25",
                "-pix_fmt", "yuv420p", "-c:v", "dvvideo", "-f", "dv")
        add(f"tape{i}.dv", "dv")
        _ffmpeg(work, f"clip{i}.mxf", "-f", "lavfi", "-i", f"testsrc=duration={1 + i % 3}:size=160x120:rate=25",
                "-c:v", "mpeg2video", "-f", "mxf")
        add(f"clip{i}.mxf", "mxf")
        _ffmpeg(work, f"clip{i}.rm", "-f", "lavfi", "-i", f"testsrc=duration={1 + i % 3}:size=160x128:rate=15",
                "-c:v", "rv10", "-f", "rm")
        add(f"clip{i}.rm", "rm")
        _run(work, "convert", "-size", f"{60 + 7 * i}x40", "plasma:", f"film{i}.dpx")
        add(f"film{i}.dpx", "dpx")
        _run(work, "convert", "-size", f"{60 + 7 * i}x40", "plasma:", f"sky{i}.fits")
        add(f"sky{i}.fits", "fits")
        if i < len(fonts):
            with open(os.path.join(FONTS, fonts[i]), "rb") as f:
                write(f"font{i}.ttf", f.read())
            add(f"font{i}.ttf", "ttf")
        _run(work, "gcc", "-shared", "-fPIC", "-O1", "-o", f"libhello{i}.so", f"hello{i}.c")
        add(f"libhello{i}.so", "elf")
        package = os.path.join(work, f"pkg{i}")
        os.makedirs(os.path.join(package, "DEBIAN"), exist_ok=True)
        os.makedirs(os.path.join(package, "usr", "share", "doc"), exist_ok=True)
        write(f"pkg{i}/DEBIAN/control", f"Package: notes{i}\nVersion: 1.{i}\nArchitecture: all\n"
              "Maintainer: Someone <someone@example.org>\nDescription: notes\n")
        write(f"pkg{i}/usr/share/doc/notes.txt", _prose(rng, 50 * (i + 1)))
        _run(work, "dpkg-deb", "--root-owner-group", "-Zxz", "--build", f"pkg{i}", f"notes{i}.deb")
        add(f"notes{i}.deb", "deb")
        # Kinds the carver does not know: nothing of them should come back.
        for tool, suffix in (("xz", "xz"), ("zstd", "zst"), ("lz4", "lz4")):
            with open(os.path.join(work, f"tone{i}.wav.{suffix}"), "wb") as f:
                _run(work, tool, "-c", f"tone{i}.wav", stdout=f)
            add(f"tone{i}.wav.{suffix}", suffix, carvable=False, exact=False)

    samples = []
    for name, extension, carvable, exact in made:
        with open(os.path.join(work, name), "rb") as f:
            samples.append(Sample(name, f.read(), extension, carvable, exact))
    return samples


def lay_out(path, samples, sector, seed, gap_sectors=(1, 64)):
    """Writes the samples in a shuffled order on sector boundaries, each
    followed by its slack and a gap of random bytes or zeros; returns
    name -> byte offset."""
    rng = random.Random(seed)
    order = list(samples)
    rng.shuffle(order)
    offsets = {}
    with open(path, "wb") as disk:
        for sample in order:
            gap = sector * rng.randint(*gap_sectors)
            disk.write(os.urandom(gap) if rng.random() < 0.6 else b"\0" * gap)
            offsets[sample.name] = disk.tell()
            disk.write(sample.data + b"\0" * (-len(sample.data) % sector))
        disk.write(os.urandom(sector * 16))
    return offsets


def grade(samples, outputs):
    """Compares the carved outputs (path -> bytes) with the samples.

    Returns (per-sample verdict, junk output paths). A verdict is "exact",
    "long" (the output starts with the whole file), "cut" (the output is a
    start of the file), or "missing"; an output is junk when it is none of
    these for any sample."""
    by_head = collections.defaultdict(list)
    for sample in samples:
        by_head[sample.data[:64]].append(sample)
    verdicts = {s.name: "missing" for s in samples}
    rank = {"missing": 0, "cut": 1, "long": 2, "exact": 3}
    junk = []
    for path, data in outputs.items():
        candidates = by_head.get(data[:64], []) if len(data) >= 64 else \
            [s for s in samples if s.data.startswith(data)]
        best = None
        for sample in candidates:
            if data == sample.data:
                verdict = "exact"
            elif data.startswith(sample.data):
                verdict = "long"
            elif sample.data.startswith(data):
                verdict = "cut"
            else:
                continue
            best = sample
            if rank[verdict] > rank[verdicts[sample.name]]:
                verdicts[sample.name] = verdict
        if best is None:
            junk.append(path)
    return verdicts, junk


def carve(cli, image, workdir):
    """Deep-scans partition 0 of `image` with fennick-cli, recovering into
    workdir/out; returns the carved outputs (path -> bytes) and the seconds
    the scan took."""
    out = os.path.join(workdir, "out")
    shutil.rmtree(out, ignore_errors=True)
    start = time.monotonic()
    result = subprocess.run([cli, "--image", image, "scan", "--disk", "0", "--partition", "0", "--deep", "--json",
                             "--out", out], capture_output=True, text=True, timeout=900)
    seconds = time.monotonic() - start
    if result.returncode != 0:
        raise AssertionError(result.stderr)
    outputs = {}
    for line in result.stdout.splitlines()[:-1]:
        entry = json.loads(line)
        if entry["type"] in ("file", "deleted_file"):
            with open(out + entry["path"], "rb") as f:
                outputs[entry["path"]] = f.read()
    return outputs, seconds
