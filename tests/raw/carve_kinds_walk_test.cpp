// Exact ends of the kinds whose end comes from walking their structures:
// OLE compound files (FAT), TIFF (directories, strips, tiles), icons and
// cursors (image directory) and PCX (run-length coded rows). Files made by
// real tools (tests/raw/fixtures, see the README there) and samples built
// here whose structures lie beyond the header test's 64 KiB look-ahead, so
// that the data tests must read them as the blocks pass.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "carve_harness.h"
#include "carve_samples.h"

namespace {

using Bytes = std::vector<uint8_t>;
using carve_test::carve_alone;
using carve_test::fixture;
using carve_test::kind;
using carve_test::with_filler;

void put16(Bytes& b, size_t at, uint32_t v, bool big = false) {
    for (int i = 0; i < 2; ++i) b.at(at + i) = static_cast<uint8_t>(v >> 8 * (big ? 1 - i : i));
}
void put32(Bytes& b, size_t at, uint32_t v, bool big = false) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> 8 * (big ? 3 - i : i));
}

// ---- TIFF built piece by piece ------------------------------------------------
// `order` places the pieces: i = the IFD, s = the strips, o = the strip
// offsets, c = the strip byte counts, j = a JPEG thumbnail, e = an EXIF IFD
// (one entry with its value out of line), p = 70 000 bytes of padding (pushes
// what follows beyond the look-ahead). Strip k holds 20 + k % 13 bytes.
struct TiffSample {
    Bytes bytes;
    uint32_t ifd = 0;
    uint32_t entries = 0;
    uint32_t next_at() const { return ifd + 2 + 12 * entries; }
    uint32_t after_ifd() const { return next_at() + 4; }
};

TiffSample tiff(const std::string& order, bool big, uint32_t strips) {
    TiffSample t;
    Bytes& b = t.bytes;
    b.assign(8, 0);
    b[0] = b[1] = big ? 'M' : 'I';
    put16(b, 2, 42, big);
    const bool jpeg = order.find('j') != std::string::npos, exif = order.find('e') != std::string::npos;
    t.entries = 4 + (jpeg ? 2 : 0) + (exif ? 1 : 0);
    uint32_t strips_at = 0, offsets_at = 0, counts_at = 0, jpeg_at = 0, exif_at = 0;
    for (char piece : order) {
        const uint32_t here = static_cast<uint32_t>(b.size());
        switch (piece) {
            case 'i':
                t.ifd = here;
                b.resize(t.after_ifd(), 0);
                break;
            case 'o':
                offsets_at = here;
                b.resize(here + 4 * strips, 0);
                break;
            case 'c':
                counts_at = here;
                b.resize(here + 4 * strips, 0);
                break;
            case 'j':
                jpeg_at = here;
                b.resize(here + 700, 0xD8);
                break;
            case 'e':
                exif_at = here;
                b.resize(here + 2 + 12 + 4 + 40, 0);
                break;
            case 'p': b.resize(here + 70000, 0x55); break;
            case 's':
                strips_at = here;
                for (uint32_t k = 0; k < strips; ++k)
                    b.resize(b.size() + 20 + k % 13, static_cast<uint8_t>(0x60 + k % 7));
                break;
        }
    }
    put32(b, 4, t.ifd, big);
    auto entry = [&](size_t at, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        put16(b, at, tag, big);
        put16(b, at + 2, type, big);
        put32(b, at + 4, count, big);
        if (type == 3 && count == 1)
            put16(b, at + 8, value, big);
        else
            put32(b, at + 8, value, big);
    };
    put16(b, t.ifd, t.entries, big);
    size_t at = t.ifd + 2;
    entry(at, 256, 3, 1, 8), at += 12;
    entry(at, 257, 3, 1, strips), at += 12;
    entry(at, 273, 4, strips, offsets_at), at += 12;
    entry(at, 279, 4, strips, counts_at), at += 12;
    if (jpeg) {
        entry(at, 513, 4, 1, jpeg_at), at += 12;
        entry(at, 514, 4, 1, 700), at += 12;
    }
    if (exif) {
        entry(at, 34665, 4, 1, exif_at), at += 12;
        put16(b, exif_at, 1, big);
        entry(exif_at + 2, 0x927C, 7, 40, exif_at + 18);  // maker note
    }
    for (uint32_t k = 0, s = strips_at; k < strips; s += 20 + k % 13, ++k) {
        put32(b, offsets_at + 4 * k, s, big);
        put32(b, counts_at + 4 * k, 20 + k % 13, big);
    }
    return t;
}

// ---- OLE with its FAT behind the data ------------------------------------------
// `data` sectors of one stream, the directory, then the FAT sectors (all at
// the end, as some writers put them), `spare` of them more than needed.
Bytes ole_fat_last(uint32_t data, uint32_t spare = 0) {
    const uint32_t directory = data;
    const uint32_t used = data + 1;
    const uint32_t fat_sectors = (used + 127 + 4) / 128 + spare;
    const uint32_t first_fat = used;
    const uint32_t sectors = used + fat_sectors;
    Bytes f(512 * (1 + sectors), 0x33);
    const uint8_t magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(magic, magic + 8, f.begin());
    std::fill(f.begin() + 8, f.begin() + 512, 0);
    put16(f, 24, 0x3E);
    put16(f, 26, 3);
    put16(f, 28, 0xFFFE);
    put16(f, 30, 9);
    put16(f, 32, 6);
    put32(f, 44, fat_sectors);
    put32(f, 48, directory);
    put32(f, 56, 4096);
    put32(f, 60, 0xFFFFFFFE);
    put32(f, 68, 0xFFFFFFFE);
    for (uint32_t k = 0; k < 109; ++k) put32(f, 76 + 4 * k, k < fat_sectors ? first_fat + k : 0xFFFFFFFF);
    const size_t fat = 512 * (1 + first_fat);
    std::fill(f.begin() + fat, f.end(), 0xFF);
    for (uint32_t s = 0; s < data; ++s) put32(f, fat + 4 * s, s + 1 < data ? s + 1 : 0xFFFFFFFE);
    put32(f, fat + 4 * directory, 0xFFFFFFFE);
    for (uint32_t k = 0; k < fat_sectors; ++k) put32(f, fat + 4 * (first_fat + k), 0xFFFFFFFD);
    const size_t root = 512 * (1 + directory);
    std::fill(f.begin() + root, f.begin() + root + 512, 0);
    const char name[] = "Root Entry";
    for (size_t c = 0; c + 1 < sizeof name; ++c) f[root + 2 * c] = static_cast<uint8_t>(name[c]);
    put16(f, root + 64, sizeof name * 2);
    f[root + 66] = 5;
    return f;
}

// ---- Every sample ---------------------------------------------------------------

struct Sample {
    const char* name;
    const char* kind;
    const char* extension;
    Bytes bytes;
};

std::vector<Sample> tool_made() {
    return {
        {"tif two pages, big-endian", "tif", "tif", fixture("two_pages_msb.tif")},
        {"tif tiled", "tif", "tif", fixture("tiled.tif")},
        {"tif one strip per row", "tif", "tif", fixture("strip_per_row.tif")},
        {"ico three sizes", "ico", "ico", fixture("three_sizes.ico")},
        {"pcx 256 colours with palette", "pcx", "pcx", fixture("palette.pcx")},
        {"pcx three planes", "pcx", "pcx", fixture("truecolour.pcx")},
        {"ole two streams", "doc", "doc", fixture("two_streams.ole")},
    };
}

Bytes as_cursor(Bytes icon) {
    icon[2] = 2;
    for (uint32_t k = 0; k < icon[4]; ++k) {
        put16(icon, 6 + 16 * k + 4, 3);  // hot spot
        put16(icon, 6 + 16 * k + 6, 5);
    }
    return icon;
}

std::vector<Sample> built() {
    return {
        {"tif IFD last, counts before offsets", "tif", "tif", tiff("spico", false, 3000).bytes},
        {"tif IFD last, offsets before counts", "tif", "tif", tiff("spioc", true, 3000).bytes},
        {"tif IFD first, tables and strips far", "tif", "tif", tiff("ipocs", false, 3000).bytes},
        {"tif IFD first, strips last", "tif", "tif", tiff("iocps", true, 40).bytes},
        {"tif tables side by side beyond the look-ahead", "tif", "tif", tiff("psioc", false, 50).bytes},
        {"tif thumbnail last", "tif", "tif", tiff("iocesj", false, 40).bytes},
        {"tif EXIF last", "tif", "tif", tiff("iocjse", true, 40).bytes},
        {"tif EXIF beyond the look-ahead", "tif", "tif", tiff("ijocspe", false, 40).bytes},
        {"ole FAT beyond the look-ahead", "doc", "doc", ole_fat_last(300)},
        {"ole last FAT sector all free", "doc", "doc", ole_fat_last(300, 1)},
        {"cur from an icon", "ico", "cur", as_cursor(fixture("three_sizes.ico"))},
    };
}

TEST(CarveWalkedKinds, FilesEndExactly) {
    std::vector<Sample> all = tool_made();
    for (Sample& s : built()) all.push_back(std::move(s));
    for (const Sample& s : all) {
        for (uint32_t block : {512u, 4096u}) {
            const auto out = carve_alone(kind(s.kind), with_filler(s.bytes), block);
            ASSERT_TRUE(out.accepted) << s.name;
            EXPECT_EQ(out.extension, s.extension) << s.name;
            EXPECT_TRUE(out.ended_by_test) << s.name << " block " << block;
            EXPECT_EQ(out.size, s.bytes.size()) << s.name << " block " << block;
        }
    }
}

// Layouts the walk cannot prove keep running to the next header.
TEST(CarveWalkedKinds, UnprovableLayoutsGetNoExactEnd) {
    std::vector<Sample> cases;
    // Counts far before the offsets, and the last strip does not start last.
    TiffSample t = tiff("spico", false, 3000);
    put32(t.bytes, t.after_ifd() + 4 * 3000 + 4 * 2999, 100);
    cases.push_back({"tif last strip starts early", "tif", "tif", t.bytes});
    // The next IFD lies behind the window when the last one is read.
    t = tiff("spico", false, 3000);
    put32(t.bytes, t.next_at(), 8);
    cases.push_back({"tif next IFD gone by", "tif", "tif", t.bytes});
    // An IFD that names itself as the next one.
    t = tiff("iocs", false, 40);
    put32(t.bytes, t.next_at(), t.ifd);
    cases.push_back({"tif IFD loop", "tif", "tif", t.bytes});
    // Strip offsets without byte counts.
    t = tiff("iocs", false, 40);
    put16(t.bytes, t.ifd + 2 + 12 * 3, 280);
    cases.push_back({"tif offsets alone", "tif", "tif", t.bytes});
    // An entry of unknown type: its size is not known.
    t = tiff("iocs", false, 40);
    put16(t.bytes, t.ifd + 2 + 12 + 2, 14);
    cases.push_back({"tif unknown type", "tif", "tif", t.bytes});
    for (const Sample& s : cases) {
        for (uint32_t block : {512u, 4096u}) {
            const auto out = carve_alone(kind(s.kind), with_filler(s.bytes), block);
            ASSERT_TRUE(out.accepted) << s.name;
            EXPECT_FALSE(out.ended_by_test) << s.name << " block " << block;
        }
    }
}

// A FAT sector that is not one where the header says (beyond the look-ahead
// or inside it) means the document was cut before it: it keeps its header,
// broken.
TEST(CarveWalkedKinds, AnOleFatSectorThatIsNotOneBreaksTheDocument) {
    Bytes beyond = ole_fat_last(300);
    put32(beyond, 512 * (1 + 303), 100000);  // links outside the FAT
    Bytes inside = ole_fat_last(20);
    put32(inside, 512 * (1 + 21), 0x33333333);  // the FAT sector read in the look-ahead
    for (const Bytes& o : {beyond, inside}) {
        for (uint32_t block : {512u, 4096u}) {
            const auto out = carve_alone(kind("doc"), with_filler(o), block);
            ASSERT_TRUE(out.accepted);
            EXPECT_TRUE(out.ended_by_test) << block;
            EXPECT_EQ(out.file.broken_at, 512u);
            EXPECT_EQ(out.size, 512u);
        }
    }
}

// A FAT sector number the header's FAT cannot hold (a damaged or random
// header) claims no blocks ahead: the blocks after it stay open to other
// files.
TEST(CarveWalkedKinds, AnOleSectorTheFatCannotHoldClaimsNothing) {
    Bytes o = ole_fat_last(300);
    put32(o, 76, 0x7FFFFFFF);
    const auto out = carve_alone(kind("doc"), with_filler(o), 512);
    ASSERT_TRUE(out.accepted);
    EXPECT_FALSE(out.ended_by_test);
    EXPECT_LE(out.file.declared_size, o.size());
}

// Icon directories whose entries do not hold together are refused.
TEST(CarveWalkedKinds, BrokenIconDirectoriesAreRefused) {
    const Bytes icon = fixture("three_sizes.ico");
    auto changed = [&](size_t at, uint32_t v) {
        Bytes b = icon;
        put32(b, at, v);
        return b;
    };
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"first image not right after the directory", changed(6 + 12, 1182)},
        {"image inside the directory", changed(6 + 16 + 12, 20)},
        {"empty image", changed(6 + 32 + 8, 0)},
        {"no bitmap or PNG at the offset", changed(6 + 16 + 12, 6 + 16 * 3 + 1)},
        {"more images than the directory holds", changed(4, 200)},
    };
    for (const auto& c : cases) EXPECT_FALSE(carve_alone(kind("ico"), with_filler(c.bytes)).accepted) << c.name;
}

// A picture whose structure reaches past the current block keeps the text
// kinds from starting inside its data (plain text is common in pixel data).
TEST(CarveWalkedKinds, TextInsideAPictureInProgressIsNoNewFile) {
    Bytes text(65536);
    const std::string line = "Dear Anna, the photos from the holiday are attached.\n";
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>(line[i % line.size()]);
    const carve::KindStat txt{0, &kind("txt"), 0};
    auto starts_text = [&](const carve::CarveFile* current) {
        carve::CarveFile found = {};
        found.kind = &txt;
        return carve::header_txt(text.data(), static_cast<uint32_t>(text.size()), 1, current, &found);
    };
    ASSERT_EQ(starts_text(nullptr), 1);
    const Bytes pcx = fixture("palette.pcx");
    const Bytes tif = tiff("spico", false, 3000).bytes;
    const struct {
        const char* kind;
        Bytes head;
    } cases[] = {{"pcx", Bytes(pcx.begin(), pcx.begin() + 1024)}, {"tif", Bytes(tif.begin(), tif.begin() + 40960)}};
    for (const auto& c : cases) {
        const auto out = carve_alone(kind(c.kind), c.head, 512);
        ASSERT_TRUE(out.accepted && !out.ended_by_test) << c.kind;
        const carve::KindStat stat{0, &kind(c.kind), 0};
        carve::CarveFile current = out.file;
        current.kind = &stat;  // the harness's own record is gone
        EXPECT_EQ(starts_text(&current), 0) << c.kind;
    }
}

// Cut or damaged copies: no crash, nothing past the blocks of the sample, and
// a cut file never gets an exact end (its structure ends beyond what is
// there). A damaged size may of course point anywhere.
TEST(CarveWalkedKinds, CutAndDamagedCopiesStayInside) {
    std::vector<Sample> all = tool_made();
    for (Sample& s : built()) all.push_back(std::move(s));
    std::mt19937 rng(7);
    for (const Sample& s : all) {
        const Bytes& whole = s.bytes;
        for (size_t cut = 512; cut < whole.size(); cut += std::max<size_t>(512, whole.size() / 7 / 512 * 512)) {
            const Bytes head(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            const auto out = carve_alone(kind(s.kind), head, 512);
            // No exact end is claimed: the walk runs out, or ends the copy as broken.
            EXPECT_TRUE(!out.ended_by_test || out.file.broken_at != 0) << s.name << " cut at " << cut;
            EXPECT_LE(out.size, head.size()) << s.name;
        }
        for (int round = 0; round < 40; ++round) {
            Bytes damaged = whole;
            for (int k = 0; k < 8; ++k) damaged[4 + rng() % (damaged.size() - 4)] = static_cast<uint8_t>(rng());
            damaged = with_filler(damaged);
            for (uint32_t block : {512u, 4096u}) {
                const auto out = carve_alone(kind(s.kind), damaged, block);
                EXPECT_LE(out.size, (damaged.size() + block - 1) / block * block) << s.name;
            }
        }
    }
}

}  // namespace
