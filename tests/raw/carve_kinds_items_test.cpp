// Exact ends of the kinds walked item by item: MXF (KLV items), RealMedia
// (chunks and DATA packets) and FITS (header and data units). Files made by
// ffmpeg and ImageMagick (tests/raw/fixtures, see the README there) and
// samples built here whose structures lie beyond the header test's 64 KiB
// look-ahead, so that the data tests must read them as the blocks pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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

void append(Bytes& b, std::initializer_list<uint8_t> bytes) { b.insert(b.end(), bytes); }
void append(Bytes& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }
void append_be(Bytes& b, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> 8 * i));
}

// ---- MXF ------------------------------------------------------------------------
// The header partition of a real file, a fill item of 100 000 bytes (4-byte
// length), a small item with an 8-byte length, then the random index pack.
Bytes mxf_far_index() {
    const Bytes real = fixture("small.mxf");
    Bytes b(real.begin(), real.begin() + 20 + 104);  // 4-byte BER length
    append(b, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00, 0x83});
    append_be(b, 100000, 3);
    b.resize(b.size() + 100000, 0);
    append(b, {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x00, 0x88});
    append_be(b, 300, 8);
    b.resize(b.size() + 300, 0x41);
    append(b, {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x11, 0x01, 0x00, 12});
    b.resize(b.size() + 12, 0);
    return b;
}

// ---- RealMedia --------------------------------------------------------------------
// The .RMF and PROP chunks of a real file, a DATA chunk of `packets` packets
// of 1000 bytes declared `extra` bytes longer than they are, and an index.
Bytes rm_with_index(uint32_t packets, uint32_t extra = 0) {
    const Bytes real = fixture("small.rm");
    Bytes b(real.begin(), real.begin() + 18 + 50);
    append(b, "DATA");
    append_be(b, 18 + 1000ull * packets + extra, 4);
    append(b, {0, 0});
    append_be(b, packets, 4);
    append_be(b, 0, 4);
    for (uint32_t p = 0; p < packets; ++p) {
        append(b, {0, 0});
        append_be(b, 1000, 2);
        append(b, {0, 0});
        append_be(b, 40 * p, 4);
        append(b, {0, 2});
        b.resize(b.size() + 988, static_cast<uint8_t>(p));
    }
    b.resize(b.size() + extra, 0);
    append(b, "INDX");
    append_be(b, 20 + 14 * 3, 4);
    append(b, {0, 0});
    append_be(b, 3, 4);
    append(b, {0, 0});
    append_be(b, 0, 4);
    b.resize(b.size() + 14 * 3, 1);
    return b;
}

// ---- FITS --------------------------------------------------------------------------
void card(Bytes& b, const std::string& keyword, const std::string& value) {
    char text[81];
    std::snprintf(text, sizeof text, "%-8s= %20s%-50s", keyword.c_str(), value.c_str(), "");
    append(b, std::string(text, 80));
}

void end_header(Bytes& b) {
    append(b, "END" + std::string(77, ' '));
    b.resize((b.size() + 2879) / 2880 * 2880, ' ');
}

void data_unit(Bytes& b, uint64_t bytes) { b.resize(b.size() + (bytes + 2879) / 2880 * 2880, 0x11); }

// A primary unit of 70 000 bytes of data, an image extension whose header
// takes three records, and a binary table with a heap (PCOUNT).
Bytes fits_extensions() {
    Bytes b;
    card(b, "SIMPLE", "T");
    card(b, "BITPIX", "8");
    card(b, "NAXIS", "1");
    card(b, "NAXIS1", "70000");
    card(b, "EXTEND", "T");
    end_header(b);
    data_unit(b, 70000);
    card(b, "XTENSION", "'IMAGE   '");
    card(b, "BITPIX", "-32");
    card(b, "NAXIS", "2");
    card(b, "NAXIS1", "300");
    card(b, "NAXIS2", "200");
    card(b, "PCOUNT", "0");
    card(b, "GCOUNT", "1");
    for (int i = 0; i < 80; ++i) append(b, "COMMENT   filler card " + std::string(57, 'x'));
    end_header(b);
    data_unit(b, 4 * 300 * 200);
    card(b, "XTENSION", "'BINTABLE'");
    card(b, "BITPIX", "8");
    card(b, "NAXIS", "2");
    card(b, "NAXIS1", "12");
    card(b, "NAXIS2", "10");
    card(b, "PCOUNT", "500");
    card(b, "GCOUNT", "1");
    card(b, "TFIELDS", "1");
    end_header(b);
    data_unit(b, 12 * 10 + 500);
    return b;
}

// ---- Every sample ---------------------------------------------------------------

struct Sample {
    const char* name;
    const char* kind;
    Bytes bytes;
};

std::vector<Sample> samples() {
    return {
        {"mxf mpeg2video", "mxf", fixture("small.mxf")},
        {"mxf mpeg2video and pcm", "mxf", fixture("small_audio.mxf")},
        {"mxf index beyond the look-ahead", "mxf", mxf_far_index()},
        {"rm rv10", "rm", fixture("small.rm")},
        {"rm rv20 and ac3", "rm", fixture("small_audio.rm")},
        {"rm index behind the packets", "rm", rm_with_index(100)},
        {"fits 16-bit, data fills its records", "fits", fixture("plasma.fits")},
        {"fits 8-bit", "fits", fixture("plasma8.fits")},
        {"fits extensions beyond the look-ahead", "fits", fits_extensions()},
    };
}

TEST(CarveItemKinds, FilesEndExactly) {
    for (const Sample& s : samples()) {
        for (uint32_t block : {512u, 4096u}) {
            const auto out = carve_alone(kind(s.kind), with_filler(s.bytes), block);
            ASSERT_TRUE(out.accepted) << s.name;
            EXPECT_EQ(out.extension, s.kind) << s.name;
            EXPECT_TRUE(out.ended_by_test) << s.name << " block " << block;
            EXPECT_EQ(out.size, s.bytes.size()) << s.name << " block " << block;
        }
    }
}

// Layouts the walk cannot prove keep running to the next header.
TEST(CarveItemKinds, UnprovableLayoutsGetNoExactEnd) {
    Bytes fits_bad_table = fits_extensions();
    // The binary table's NAXIS2 card becomes an unknown keyword.
    Bytes naxis2;
    card(naxis2, "NAXIS2", "10");
    auto at = std::search(fits_bad_table.begin() + 70000, fits_bad_table.end(), naxis2.begin(), naxis2.end());
    ASSERT_NE(at, fits_bad_table.end());
    std::copy_n("NAXES", 5, at);
    Bytes fits_long_header;
    card(fits_long_header, "SIMPLE", "T");
    card(fits_long_header, "BITPIX", "8");
    card(fits_long_header, "NAXIS", "0");
    for (int i = 0; i < 900; ++i) append(fits_long_header, "COMMENT " + std::string(72, 'y'));
    end_header(fits_long_header);
    // Axis lengths whose product does not fit 64 bits.
    Bytes fits_huge_axes;
    card(fits_huge_axes, "SIMPLE", "T");
    card(fits_huge_axes, "BITPIX", "8");
    card(fits_huge_axes, "NAXIS", "2");
    card(fits_huge_axes, "NAXIS1", "4294967296");
    card(fits_huge_axes, "NAXIS2", "4294967296");
    end_header(fits_huge_axes);
    const struct {
        const char* name;
        const char* kind;
        Bytes bytes;
    } cases[] = {
        {"rm DATA chunk longer than its packets", "rm", rm_with_index(100, 30)},
        {"fits axes beyond 64 bits", "fits", fits_huge_axes},
        {"fits extension with a broken mandatory card", "fits", fits_bad_table},
        {"fits primary header longer than the look-ahead", "fits", fits_long_header},
    };
    for (const auto& c : cases) {
        for (uint32_t block : {512u, 4096u}) {
            const auto out = carve_alone(kind(c.kind), with_filler(c.bytes), block);
            ASSERT_TRUE(out.accepted) << c.name;
            EXPECT_FALSE(out.ended_by_test) << c.name << " block " << block;
        }
    }
}

// Only a header partition starts an MXF file (its body and footer
// partitions carry the same signature), and RealMedia needs sane .RMF fields
// and its properties chunk.
TEST(CarveItemKinds, HeadersThatStartNoFileAreRefused) {
    const Bytes mxf = fixture("small.mxf");
    const Bytes rm = fixture("small.rm");
    auto changed = [](Bytes b, size_t at, uint8_t v) {
        b.at(at) = v;
        return b;
    };
    const struct {
        const char* name;
        const char* kind;
        Bytes bytes;
    } cases[] = {
        {"mxf body partition", "mxf", Bytes(mxf.begin() + 5120, mxf.end())},
        {"mxf footer partition", "mxf", Bytes(mxf.begin() + 12288, mxf.end())},
        {"mxf partition version 2", "mxf", changed(mxf, 20 + 1, 2)},
        {"mxf header partition that is not the first", "mxf", changed(mxf, 20 + 15, 1)},
        {"mxf indefinite length", "mxf", changed(mxf, 16, 0x80)},
        {"rm file version 1", "rm", changed(rm, 13, 1)},
        {"rm no header chunks", "rm", changed(changed(rm, 14 + 3, 0), 14 + 2, 0)},
        {"rm no properties chunk next", "rm", changed(rm, 18, 'Q')},
    };
    for (const auto& c : cases) EXPECT_FALSE(carve_alone(kind(c.kind), with_filler(c.bytes)).accepted) << c.name;
}

// Cut or damaged copies: no crash, nothing past the blocks of the sample. A
// cut RealMedia or FITS file gets no exact end (its structure goes on past
// the cut); an MXF file may end at a cut between two items, never beyond.
TEST(CarveItemKinds, CutAndDamagedCopiesStayInside) {
    std::mt19937 rng(11);
    for (const Sample& s : samples()) {
        const Bytes& whole = s.bytes;
        const bool mxf = std::string(s.kind) == "mxf";
        for (size_t cut = 512; cut < whole.size(); cut += std::max<size_t>(512, whole.size() / 9 / 512 * 512)) {
            const Bytes head(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            const auto out = carve_alone(kind(s.kind), head, 512);
            if (!mxf) {
                EXPECT_FALSE(out.ended_by_test) << s.name << " cut at " << cut;
            }
            if (out.ended_by_test) {
                EXPECT_LE(out.size, head.size()) << s.name << " cut at " << cut;
            }
            EXPECT_LE(out.size, (head.size() + 511) / 512 * 512) << s.name;
        }
        for (int round = 0; round < 40; ++round) {
            Bytes damaged = whole;
            for (int k = 0; k < 8; ++k) damaged[40 + rng() % (damaged.size() - 40)] = static_cast<uint8_t>(rng());
            damaged = with_filler(damaged);
            for (uint32_t block : {512u, 4096u}) {
                const auto out = carve_alone(kind(s.kind), damaged, block);
                EXPECT_LE(out.size, (damaged.size() + block - 1) / block * block) << s.name;
            }
        }
    }
}

}  // namespace
