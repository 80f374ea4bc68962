// Tests of the record-walker kinds: each sample is built byte by byte, the
// header test must take it with the right extension and the data test must
// walk its records to the file's true end, with other data behind it.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "carve_harness.h"

namespace {

using carve::CarveFile;
using carve::HeaderTest;
using carve_test::carve_alone;
using carve_test::make_kind;

// A sample under construction.
struct Bytes {
    std::vector<uint8_t> b;
    Bytes& u8(uint32_t v) { return b.push_back(static_cast<uint8_t>(v)), *this; }
    Bytes& be16(uint32_t v) { return u8(v >> 8).u8(v); }
    Bytes& be32(uint32_t v) { return be16(v >> 16).be16(v); }
    Bytes& be64(uint64_t v) { return be32(static_cast<uint32_t>(v >> 32)).be32(static_cast<uint32_t>(v)); }
    Bytes& le16(uint32_t v) { return u8(v).u8(v >> 8); }
    Bytes& le32(uint32_t v) { return le16(v).le16(v >> 16); }
    Bytes& text(const std::string& s) { return b.insert(b.end(), s.begin(), s.end()), *this; }
    Bytes& fill(size_t n, uint8_t v) { return b.insert(b.end(), n, v), *this; }
    // Deterministic bytes that look like compressed data.
    Bytes& noise(size_t n, uint32_t seed = 7) {
        std::mt19937 rng(seed);
        for (size_t i = 0; i < n; ++i) u8(rng());
        return *this;
    }
    size_t size() const { return b.size(); }
    void set_be32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
    void set_le32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
};

// ---- Samples ----------------------------------------------------------------------

Bytes ab_sample() {
    Bytes s;
    for (uint32_t length : {40u, 300u, 700u}) s.text("LJ").be16(1).be32(length).noise(length - 8, length);
    return s;
}

Bytes bac_sample() {
    Bytes s;
    uint32_t number = 0;
    for (uint32_t length : {600u, 1000u, 512u})
        s.be32(0x1234).be32(length).be32(number++).text("BB02").be32(1).be32(0x5F000000).noise(length - 24, length);
    return s;
}

// DIF frames: 10 sequences of 150 blocks (header, 2 subcode, 3 VAUX, then
// one audio block before every 15 video blocks).
Bytes dv_sample(int frames) {
    Bytes s;
    for (int f = 0; f < frames; ++f) {
        for (uint32_t seq = 0; seq < 10; ++seq) {
            uint32_t audio = 0, video = 0;
            for (uint32_t blk = 0; blk < 150; ++blk) {
                uint32_t section, number;
                if (blk == 0)
                    section = 0, number = 0;
                else if (blk < 3)
                    section = 1, number = blk - 1;
                else if (blk < 6)
                    section = 2, number = blk - 3;
                else if ((blk - 6) % 16 == 0)
                    section = 3, number = audio++;
                else
                    section = 4, number = video++;
                s.u8(section << 5 | 0x1F).u8(seq << 4 | 7).u8(number);
                if (blk == 0)
                    s.u8(0x3F).fill(76, 0xFF);
                else
                    s.noise(77, seq * 1000 + blk);
            }
        }
    }
    return s;
}

Bytes ecryptfs_sample() {
    const uint32_t m1 = 0x12345678;
    Bytes s;
    s.be64(5000).be32(m1).be32(m1 ^ 0x3C81B7F5).be32(0x03000002).be32(4096).be16(2);
    s.u8(0x8C).noise(16384 - s.size());  // key packet and extents
    return s;
}

Bytes emf_record(uint32_t type, uint32_t size) { return Bytes().le32(type).le32(size).noise(size - 8, type); }

Bytes emf_sample() {
    Bytes s;
    s.le32(1).le32(108).fill(32, 0).text(" EMF").le32(0x10000).le32(0).le32(4).le16(1).le16(0);
    s.fill(108 - s.size(), 0);
    for (const Bytes& r : {emf_record(39, 24), emf_record(81, 1200)}) s.b.insert(s.b.end(), r.b.begin(), r.b.end());
    s.le32(14).le32(20).le32(0).le32(16).le32(20);
    s.set_le32(48, static_cast<uint32_t>(s.size()));
    return s;
}

Bytes evt_record(uint32_t length, uint32_t number) {
    return Bytes().le32(length).text("LfLe").le32(number).noise(length - 16, number).le32(length);
}

Bytes evt_sample(bool wrapped) {
    Bytes s;
    const uint32_t max_size = 0x10000;
    s.le32(0x30).text("LfLe").le32(1).le32(1);
    s.le32(wrapped ? 0x500 : 0x30).le32(wrapped ? 0x200 : 0x30 + 0x60 + 0x100 + 0x200);
    s.le32(4).le32(1).le32(max_size).le32(wrapped ? 2 : 0).le32(0).le32(0x30);
    uint32_t number = 1;
    for (uint32_t length : {0x60u, 0x100u, 0x200u}) {
        const Bytes r = evt_record(length, number++);
        s.b.insert(s.b.end(), r.b.begin(), r.b.end());
    }
    s.le32(0x28).le32(0x11111111).le32(0x22222222).le32(0x33333333).le32(0x44444444);
    s.le32(0x30).le32(static_cast<uint32_t>(s.size() - 20)).le32(4).le32(1).le32(0x28);
    if (wrapped) s.noise(max_size - s.size());
    return s;
}

// A secret key, a user id, a signature, a subkey and its signature.
Bytes gpg_key_sample() {
    Bytes s;
    s.u8(0x95).be16(600).u8(4).be32(0x5E000000).u8(1).noise(594, 1);
    s.u8(0xB4).u8(19).text("Alice <alice@x.org>");
    s.u8(0x89).be16(300).u8(4).noise(299, 2);
    s.u8(0x9D).be16(500).u8(4).be32(0x5E000000).u8(1).noise(494, 3);
    s.u8(0x89).be16(290).u8(4).noise(289, 4);
    return s;
}

// An encrypted message: a session key, then integrity-protected data with
// partial body lengths (1024, 512, then 300 bytes).
Bytes gpg_message_sample() {
    Bytes s;
    s.u8(0x85).be16(268).u8(3).noise(8, 5).u8(1).noise(258, 6);
    s.u8(0xD2).u8(0xEA).u8(1).noise(1023, 7);
    s.u8(0xE9).noise(512, 8);
    s.u8(192).u8(108).noise(300, 9);
    return s;
}

Bytes m2ts_sample() {
    Bytes s;
    for (int i = 0; i < 40; ++i) s.be32(0x0C000000 + i * 1000).u8(0x47).u8(0x41).u8(0x00).u8(0x10).noise(184, i);
    std::memcpy(&s.b[215], "HDMV", 4);
    return s;
}

Bytes mpeg2_pack() {
    return Bytes().be32(0x1BA).u8(0x44).u8(0).u8(0x04).u8(0).u8(0x04).u8(0x01).u8(0x01).u8(0x89).u8(0xC3).u8(0xF8);
}

Bytes pes(uint32_t id, uint32_t length) { return Bytes().be32(0x100 | id).be16(length).noise(length, id); }

Bytes mpg_sample(bool mpeg1) {
    Bytes s;
    auto add = [&s](const Bytes& r) { s.b.insert(s.b.end(), r.b.begin(), r.b.end()); };
    const Bytes pack =
        mpeg1 ? Bytes().be32(0x1BA).u8(0x21).u8(0).u8(0x01).u8(0).u8(0x01).u8(0x80).u8(0).u8(0x01) : mpeg2_pack();
    add(pack), add(pes(0xBB, 12)), add(pes(0xE0, 2000));
    add(pack), add(pes(0xC0, 800));
    add(pack), add(pes(0xBE, 300));
    s.be32(0x1B9);
    return s;
}

// A video elementary stream: sequence header, picture data, sequence end.
Bytes mpg_video_sample() {
    Bytes s;
    s.be32(0x1B3).u8(0x2D).u8(0x01).u8(0xE0).u8(0x24).u8(0xFF).u8(0xFF).u8(0xE0).u8(0x18);
    s.be32(0x100).fill(3000, 0x55);
    s.be32(0x1B7);
    return s;
}

Bytes ogg_page(uint8_t type, uint32_t serial, uint32_t sequence, std::vector<uint8_t> segments) {
    Bytes s;
    s.text("OggS").u8(0).u8(type).le32(0).le32(0).le32(serial).le32(sequence).le32(0xDEADBEEF);
    s.u8(static_cast<uint32_t>(segments.size()));
    size_t body = 0;
    for (uint8_t length : segments) s.u8(length), body += length;
    return s.noise(body, serial + sequence);
}

Bytes ogg_sample(bool multiplexed, bool end_pages = true) {
    Bytes s;
    auto add = [&s](const Bytes& r) { s.b.insert(s.b.end(), r.b.begin(), r.b.end()); };
    add(ogg_page(2, 1, 0, {30}));
    if (multiplexed) add(ogg_page(2, 2, 0, {42}));
    add(ogg_page(0, 1, 1, {255, 255, 100}));
    if (multiplexed) add(ogg_page(end_pages ? 4 : 0, 2, 1, {255, 20}));
    add(ogg_page(0, 1, 2, {255, 255, 255, 40}));
    add(ogg_page(end_pages ? 4 : 0, 1, 3, {90}));
    return s;
}

// 3 channels of 40 rows of 50 pixels, 8 bits.
Bytes psd_sample(bool rle) {
    Bytes s;
    s.text("8BPS").be16(1).fill(6, 0).be16(3).be32(40).be32(50).be16(8).be16(3);
    s.be32(0);                                                          // colour mode data
    s.be32(28).text("8BIM").be16(0x3ED).be16(0).be32(16).noise(16, 1);  // image resources
    s.be32(0);                                                          // layers
    if (!rle) return s.be16(0).noise(3 * 40 * 50, 2);
    s.be16(1);
    uint32_t total = 0;
    for (uint32_t row = 0; row < 3 * 40; ++row) s.be16(20 + row % 7), total += 20 + row % 7;
    return s.noise(total, 3);
}

Bytes wv_block(uint32_t index, uint32_t length, uint32_t seed) {
    return Bytes()
        .text("wvpk")
        .le32(length - 8)
        .le16(0x410)
        .u8(0)
        .u8(0)
        .le32(44100)
        .le32(index)
        .le32(4096)
        .le32(0x1806)
        .le32(0)
        .noise(length - 32, seed);
}

Bytes wv_sample(uint32_t seed) {
    Bytes s;
    uint32_t index = 0;
    for (uint32_t length : {600u, 800u, 500u}) {
        const Bytes r = wv_block(index, length, seed++);
        s.b.insert(s.b.end(), r.b.begin(), r.b.end());
        index += 4096;
    }
    // An APEv2 tag with its header: items, then the footer.
    s.text("APETAGEX").le32(2000).le32(32 + 20).le32(1).le32(0xA0000000).fill(8, 0);
    s.le32(5).le32(0).text("Title").u8(0).text("Song").fill(2, 0);
    s.text("APETAGEX").le32(2000).le32(32 + 20).le32(1).le32(0x80000000).fill(8, 0);
    return s;
}

Bytes ps_sample() {
    Bytes s;
    s.text("%!PS-Adobe-3.0\n%%Creator: test\n%%Pages: 1\n%%EndComments\n");
    for (int i = 0; i < 40; ++i)
        s.text("newpath 10 10 moveto 100 100 lineto stroke % line " + std::to_string(i) + "\n");
    s.text("%%BeginDocument: logo.eps\n%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n");
    s.text("%%BeginBinary: 300\n").noise(300, 4).text("\n%%EndBinary\n%%EOF\n%%EndDocument\n");
    s.text("showpage\n%%Trailer\n%%EOF\r\n");
    return s;
}

Bytes dxf_sample(const std::string& eol) {
    Bytes s;
    auto pair = [&](const std::string& code, const std::string& value) { s.text(code + eol + value + eol); };
    pair("  0", "SECTION"), pair("  2", "HEADER"), pair("  9", "$ACADVER"), pair("  1", "AC1015");
    pair("  0", "ENDSEC"), pair("  0", "SECTION"), pair("  2", "ENTITIES");
    for (int i = 0; i < 60; ++i) {
        pair("  0", "LINE"), pair("  8", "0"), pair(" 10", std::to_string(i) + ".0"), pair(" 20", "2.5");
        pair(" 11", "EOFFSET"), pair(" 21", "7.25"), pair("  1", "EOF"), pair(" 10", "EOF");
    }
    pair("  0", "ENDSEC"), pair("  0", "EOF");
    return s;
}

Bytes win_sample() {
    Bytes s;
    s.u8(0xEF).u8(0xBB).u8(0xBF).text("Opera Preferences version 2.1\r\n; Do not edit this file\r\n\r\n");
    s.text("[User Prefs]\r\n");
    for (int i = 0; i < 50; ++i)
        s.text("Key " + std::to_string(i) + "=Value \xC3\xA9t\xC3\xA9 " + std::to_string(i) + "\r\n");
    return s;
}

Bytes qbb_sample() { return Bytes().u8(0x45).u8(0x86).be16(0).le16(6).le16(2).le16(1).noise(3000, 9); }

// ---- Carving the samples ------------------------------------------------------------

struct Case {
    const char* name;
    const char* kind;  // the kind's default extension
    HeaderTest* header;
    std::function<Bytes()> sample;
    const char* extension;  // expected extension
    bool known_end;         // the data test finds the exact end
    bool end_marked;        // the end is marked or computed: ended in the block of the last byte
    bool text;              // a text run: the filler behind it starts with a zero byte
};

std::vector<uint8_t> with_filler(const Bytes& sample, bool text) {
    Bytes out = sample;
    if (text) out.u8(0);
    out.noise(5000, 99);
    return out.b;
}

const Case kCases[] = {
    {"ab", "ab", &carve::header_ab, [] { return ab_sample(); }, "ab", true, false, false},
    {"bac", "bac", &carve::header_bac, [] { return bac_sample(); }, "bac", true, false, false},
    {"dv", "dv", &carve::header_dv, [] { return dv_sample(2); }, "dv", true, false, false},
    {"eCryptfs", "eCryptfs", &carve::header_ecryptfs, [] { return ecryptfs_sample(); }, "eCryptfs", true, true, false},
    {"emf", "emf", &carve::header_emf, [] { return emf_sample(); }, "emf", true, true, false},
    {"evt", "evt", &carve::header_evt, [] { return evt_sample(false); }, "evt", true, true, false},
    {"evt wrapped", "evt", &carve::header_evt, [] { return evt_sample(true); }, "evt", true, true, false},
    {"gpg key", "gpg", &carve::header_gpg, [] { return gpg_key_sample(); }, "gpg", true, false, false},
    {"gpg message", "gpg", &carve::header_gpg, [] { return gpg_message_sample(); }, "gpg", true, false, false},
    {"m2ts", "m2ts", &carve::header_m2ts, [] { return m2ts_sample(); }, "m2ts", true, false, false},
    {"mpg mpeg-2", "mpg", &carve::header_mpg, [] { return mpg_sample(false); }, "mpg", true, true, false},
    {"mpg mpeg-1", "mpg", &carve::header_mpg, [] { return mpg_sample(true); }, "mpg", true, true, false},
    {"mpg video", "mpg", &carve::header_mpg, [] { return mpg_video_sample(); }, "mpg", true, true, false},
    {"ogg", "ogg", &carve::header_ogg, [] { return ogg_sample(false); }, "ogg", true, true, false},
    {"ogg two streams", "ogg", &carve::header_ogg, [] { return ogg_sample(true); }, "ogg", true, true, false},
    {"ogg without end pages", "ogg", &carve::header_ogg, [] { return ogg_sample(true, false); }, "ogg", true, false,
     false},
    {"psd raw", "psd", &carve::header_psd, [] { return psd_sample(false); }, "psd", true, true, false},
    {"psd rle", "psd", &carve::header_psd, [] { return psd_sample(true); }, "psd", true, true, false},
    {"wv", "wv", &carve::header_wv, [] { return wv_sample(1); }, "wv", true, false, false},
    {"ps", "ps", &carve::header_ps, [] { return ps_sample(); }, "ps", true, true, false},
    {"dxf", "dxf", &carve::header_dxf, [] { return dxf_sample("\n"); }, "dxf", true, true, false},
    {"dxf crlf", "dxf", &carve::header_dxf, [] { return dxf_sample("\r\n"); }, "dxf", true, true, false},
    {"win", "win", &carve::header_win, [] { return win_sample(); }, "win", true, true, true},
    {"qbb", "qbb", &carve::header_qbb, [] { return qbb_sample(); }, "qbb", false, false, false},
};

uint64_t round_up(uint64_t n, uint32_t block) { return (n + block - 1) / block * block; }

TEST(CarveRecordKinds, SamplesEndAtTheirLastRecord) {
    for (const Case& c : kCases) {
        const Bytes sample = c.sample();
        const std::vector<uint8_t> data = with_filler(sample, c.text);
        const carve::Kind kind = make_kind(c.kind, c.header);
        for (uint32_t block : {512u, 4096u}) {
            SCOPED_TRACE(std::string(c.name) + ", block " + std::to_string(block));
            const auto out = carve_alone(kind, data, block);
            ASSERT_TRUE(out.accepted);
            EXPECT_EQ(out.extension, c.extension);
            if (!c.known_end) {
                EXPECT_FALSE(out.ended_by_test);
                EXPECT_EQ(out.size, round_up(data.size(), block));
                continue;
            }
            EXPECT_TRUE(out.ended_by_test);
            EXPECT_EQ(out.size, sample.size());
            // Ended in the block that holds the last byte; a walker that
            // stops on the record behind the file may need one block more.
            const uint64_t slack = c.end_marked ? 0 : block;
            EXPECT_LE(out.file.size, round_up(sample.size(), block) + slack);
        }
    }
}

// ---- Near misses -----------------------------------------------------------------------

struct Miss {
    const char* name;
    const char* kind;
    HeaderTest* header;
    std::function<Bytes()> sample;
};

template <class F>
std::function<Bytes()> changed(Bytes (*make)(), F change) {
    return [make, change] {
        Bytes s = make();
        change(s.b);
        return s;
    };
}

Bytes zero_block() { return Bytes().fill(4096, 0); }
Bytes dv_one() { return dv_sample(1); }
Bytes evt_plain() { return evt_sample(false); }
Bytes mpg2() { return mpg_sample(false); }
Bytes ogg_one() { return ogg_sample(false); }
Bytes psd_raw() { return psd_sample(false); }
Bytes wv_one() { return wv_sample(1); }
Bytes dxf_lf() { return dxf_sample("\n"); }

const Miss kMisses[] = {
    {"ab in plain text", "ab", &carve::header_ab,
     [] { return Bytes().text("LJ went to the market and bought bread.\n"); }},
    {"bac block too short", "bac", &carve::header_bac,
     changed(&bac_sample,
             [](auto& b) {
                 b[7] = 16;
                 b[6] = 0;
             })},
    {"bac not the first block", "bac", &carve::header_bac, changed(&bac_sample, [](auto& b) { b[11] = 1; })},
    {"dv subcode id wrong", "dv", &carve::header_dv, changed(&dv_one, [](auto& b) { b[80] = 0x1F; })},
    {"eCryptfs zero block", "eCryptfs", &carve::header_ecryptfs, &zero_block},
    {"eCryptfs marker broken", "eCryptfs", &carve::header_ecryptfs,
     changed(&ecryptfs_sample, [](auto& b) { b[15] ^= 1; })},
    {"eCryptfs extent size", "eCryptfs", &carve::header_ecryptfs,
     changed(&ecryptfs_sample, [](auto& b) { b[22] = 0x11; })},
    {"emf version", "emf", &carve::header_emf, changed(&emf_sample, [](auto& b) { b[44] = 1; })},
    {"emf reserved", "emf", &carve::header_emf, changed(&emf_sample, [](auto& b) { b[58] = 1; })},
    {"evt major version", "evt", &carve::header_evt, changed(&evt_plain, [](auto& b) { b[8] = 2; })},
    {"gpg key version", "gpg", &carve::header_gpg, changed(&gpg_key_sample, [](auto& b) { b[3] = 9; })},
    {"gpg key algorithm", "gpg", &carve::header_gpg, changed(&gpg_key_sample, [](auto& b) { b[8] = 99; })},
    {"gpg session key version", "gpg", &carve::header_gpg, changed(&gpg_message_sample, [](auto& b) { b[3] = 2; })},
    {"gpg no second packet", "gpg", &carve::header_gpg, changed(&gpg_key_sample, [](auto& b) { b[603] = 0x20; })},
    {"m2ts sync lost", "m2ts", &carve::header_m2ts, changed(&m2ts_sample, [](auto& b) { b[3 * 192 + 4] = 0x48; })},
    {"mpg marker bit", "mpg", &carve::header_mpg, changed(&mpg2, [](auto& b) { b[6] = 0; })},
    {"mpg packet without pack", "mpg", &carve::header_mpg, [] { return pes(0xE0, 100); }},
    {"mpg zero frame rate", "mpg", &carve::header_mpg, changed(&mpg_video_sample, [](auto& b) { b[7] = 0x20; })},
    {"mpg other start code", "mpg", &carve::header_mpg, [] { return Bytes().be32(0x100).noise(100); }},
    {"ogg continued page", "ogg", &carve::header_ogg, changed(&ogg_one, [](auto& b) { b[5] = 0; })},
    {"ogg version", "ogg", &carve::header_ogg, changed(&ogg_one, [](auto& b) { b[4] = 1; })},
    {"psd depth", "psd", &carve::header_psd, changed(&psd_raw, [](auto& b) { b[23] = 7; })},
    {"psd reserved", "psd", &carve::header_psd, changed(&psd_raw, [](auto& b) { b[9] = 1; })},
    {"wv later block", "wv", &carve::header_wv, changed(&wv_one, [](auto& b) { b[17] = 0x10; })},
    {"wv version", "wv", &carve::header_wv, changed(&wv_one, [](auto& b) { b[9] = 3; })},
    {"ps without version", "ps", &carve::header_ps,
     [] { return Bytes().text("%!PS-Adobe-X.0\nshowpage\n").fill(100, ' '); }},
    {"dxf without section name", "dxf", &carve::header_dxf, changed(&dxf_lf, [](auto& b) { b[14] = '9'; })},
    {"win minor version", "win", &carve::header_win, changed(&win_sample, [](auto& b) { b[31] = 'x'; })},
    {"qbw in text", "qbb", &carve::header_qbb, [] { return Bytes().text("abcdV").fill(3, 0).noise(100); }},
};

TEST(CarveRecordKinds, NearMissesAreRefused) {
    for (const Miss& m : kMisses) {
        SCOPED_TRACE(m.name);
        const carve::Kind kind = make_kind(m.kind, m.header);
        EXPECT_FALSE(carve_alone(kind, m.sample().b).accepted);
    }
}

// ---- Headers inside a file of the same kind --------------------------------------------

// Pages, packs, packets and frames recur through a stream: inside a file
// of the same kind they are not new files.
TEST(CarveRecordKinds, StreamHeadersInsideTheirOwnKindAreRefused) {
    const struct {
        const char* kind;
        HeaderTest* header;
        Bytes (*sample)();
    } streams[] = {
        {"ogg", &carve::header_ogg, &ogg_one},       {"mpg", &carve::header_mpg, &mpg2},
        {"m2ts", &carve::header_m2ts, &m2ts_sample}, {"gpg", &carve::header_gpg, &gpg_key_sample},
        {"dv", &carve::header_dv, &dv_one},          {"ps", &carve::header_ps, &ps_sample},
        {"ab", &carve::header_ab, &ab_sample},       {"wv", &carve::header_wv, &wv_one},
    };
    for (const auto& s : streams) {
        SCOPED_TRACE(s.kind);
        const carve::Kind kind = make_kind(s.kind, s.header);
        const std::vector<uint8_t> data = s.sample().b;
        ASSERT_TRUE(carve_alone(kind, data).accepted);
        const carve::KindStat stat{0, &kind, 0};
        CarveFile current = {};
        current.kind = &stat;
        EXPECT_FALSE(carve_alone(kind, data, 512, &current).accepted);
    }
    // A DV frame inside an AVI file belongs to it.
    const carve::Kind riff = make_kind("riff", nullptr);
    const carve::KindStat stat{0, &riff, 0};
    CarveFile avi = {};
    avi.kind = &stat;
    EXPECT_FALSE(carve_alone(make_kind("dv", &carve::header_dv), dv_one().b, 512, &avi).accepted);
}

// WavPack block indexes count up through a file: a block with index 0 after
// a walk that has passed index 0 starts the next file, and the first file
// ends exactly there.
TEST(CarveRecordKinds, WavPackFilesBackToBackAreSplit) {
    const Bytes first = wv_sample(1);
    Bytes both = first;
    // Without a tag the first file's last block is followed by the second file.
    both.b.resize(600 + 800 + 500);
    const Bytes second = wv_sample(20);
    both.b.insert(both.b.end(), second.b.begin(), second.b.end());
    const carve::Kind kind = make_kind("wv", &carve::header_wv);
    const auto out = carve_alone(kind, both.b);
    ASSERT_TRUE(out.accepted);
    EXPECT_EQ(out.size, 1900u);

    // The header test at the second file: refused while the walk of the first
    // has not gone past index 0, taken once it has.
    const std::vector<uint8_t> rest(both.b.begin() + 1900, both.b.end());
    const carve::KindStat stat{0, &kind, 0};
    CarveFile current = {};
    current.kind = &stat;
    EXPECT_FALSE(carve_alone(kind, rest, 512, &current).accepted);
    current.state[0] = 8192;
    EXPECT_TRUE(carve_alone(kind, rest, 512, &current).accepted);
}

// A record walk stops at the first damaged record and keeps what came before.
TEST(CarveRecordKinds, DamagedRecordEndsTheWalk) {
    Bytes evt = evt_sample(false);
    evt.b[0x30 + 0x60 + 4] = 'X';  // the second event record loses its "LfLe"
    const auto out = carve_alone(make_kind("evt", &carve::header_evt), evt.b);
    ASSERT_TRUE(out.accepted);
    EXPECT_EQ(out.size, 0x30u + 0x60u);

    Bytes emf = emf_sample();
    emf.set_le32(108 + 24 + 4, 1202);  // a record size that is not a multiple of 4
    const auto cut = carve_alone(make_kind("emf", &carve::header_emf), emf.b);
    ASSERT_TRUE(cut.accepted);
    EXPECT_EQ(cut.size, 108u + 24u);
}

// A walk that jumps far ahead waits for the record, also across many blocks.
TEST(CarveRecordKinds, LongRecordsAreJumped) {
    Bytes s;
    s.u8(0x95).be16(600).u8(4).be32(0x5E000000).u8(1).noise(594, 1);
    s.u8(0xB4).u8(19).text("Alice <alice@x.org>");
    s.u8(0xC2).u8(0xFF).be32(200000).u8(4).noise(199999, 3);  // a signature with a 5-byte length
    const size_t size = s.size();
    s.u8(0x00).noise(3000, 5);
    const auto out = carve_alone(make_kind("gpg", &carve::header_gpg), s.b);
    ASSERT_TRUE(out.accepted);
    EXPECT_EQ(out.size, size);
}

}  // namespace
