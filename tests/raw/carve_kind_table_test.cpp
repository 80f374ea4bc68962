// Tests of the kind table and of the header tests of the kinds recognised by
// signature and header fields (kinds_other_*): table layout, exact sizes
// taken from headers, and refusal of blocks that only share the signature.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "carve_harness.h"

namespace {

using carve::Kind;
using Bytes = std::vector<uint8_t>;

std::span<const Kind> table() { return carve::kind_table(); }

// Searches linearly and returns the first row whose extension matches. An empty name therefore
// gives row 42, the first of the two rows without an extension, so row 62 has to be reached by
// index.
const Kind& kind(const std::string& extension) {
    for (const Kind& k : table())
        if (extension == k.extension) return k;
    // ADD_FAILURE marks the test as failed but lets it run on, so the function still needs a valid
    // reference to return; row 0 serves for that.
    ADD_FAILURE() << "no kind " << extension;
    return table()[0];
}

// The extensions a kind's header test may give.
std::set<std::string> extensions_of(const Kind& k) {
    // The kind's main extension goes in first, then the words of other_extensions, split at white
    // space. The stream is built straight from the pointer, so it must not be null, which
    // RowsInOrderWithTheirFlags asserts for the whole table.
    std::set<std::string> all{k.extension};
    std::istringstream other(k.other_extensions);
    for (std::string e; other >> e;) all.insert(e);
    return all;
}

// Overwrites bytes in place and does not grow the buffer, so at + text.size() must lie within it.
// A plain literal arrives without its terminating zero; a caller that wants the zero in the file
// passes std::string with an explicit length.
void put(Bytes& s, size_t at, const std::string& text) { std::memcpy(s.data() + at, text.data(), text.size()); }
void put(Bytes& s, size_t at, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), s.begin() + at);
}
// Low byte first. The shift count is 8 * i because multiplication binds tighter than >>, and bits
// of v above the field are dropped by the cast. Like put(), this writes in place and needs the
// bytes to exist.
void le16(Bytes& s, size_t at, uint64_t v) {
    for (int i = 0; i < 2; ++i) s[at + i] = uint8_t(v >> 8 * i);
}
void le32(Bytes& s, size_t at, uint64_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = uint8_t(v >> 8 * i);
}
void le64(Bytes& s, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) s[at + i] = uint8_t(v >> 8 * i);
}
// High byte first: i = 0 shifts by 8 and i = 1 by 0, so 100 is stored as 00 64.
void be16(Bytes& s, size_t at, uint64_t v) {
    for (int i = 0; i < 2; ++i) s[at + i] = uint8_t(v >> 8 * (1 - i));
}
void be32(Bytes& s, size_t at, uint64_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = uint8_t(v >> 8 * (3 - i));
}

// The common reflected CRC-32, one bit at a time: it starts from all ones and is complemented at
// the end. 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
// is applied without a branch. The ASCII digits 123456789 give 0xCBF43926.
uint32_t crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFF;
    while (n--) {
        c ^= *p++;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
    }
    return ~c;
}

// The same seed gives the same bytes on each run, since the output of mt19937 is fixed by the
// standard; a failing case can thus be repeated exactly.
Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
}

// An uncompressed Flash movie: header, frame rectangle (15-bit fields:
// 0, 11000, 0, 8000 twips), rate and count, a background colour, a binary
// data tag of 4000 bytes, a shown frame and the End tag.
uint64_t build_swf(Bytes& s) {
    put(s, 0, {'F', 'W', 'S', 10});
    // The first five bits, 01111, give the field width of 15. The rectangle takes 5 + 4 * 15 = 65
    // bits, rounded up to nine bytes, which puts the frame rate at offset 17.
    put(s, 8, {0x78, 0x00, 0x05, 0x5F, 0x00, 0x00, 0x0F, 0xA0, 0x00});
    put(s, 17, {0x00, 0x18, 0x01, 0x00});
    put(s, 21, {0x43, 0x02, 0xFF, 0xFF, 0xFF});
    // A tag header is the code shifted left by 6 with the length in the low six bits. The value
    // 0x3F there means that a 32-bit length follows, needed here because 4000 does not fit. The
    // colour tag above uses the short form: 0x0243 is code 9 with length 3.
    le16(s, 26, 87 << 6 | 0x3F);
    le32(s, 28, 4000);
    const size_t end = 32 + 4000;
    put(s, end, {0x40, 0x00, 0x00, 0x00});
    // The length field counts the whole file with the two closing tags of two bytes each: 32 +
    // 4000 + 4 = 4036.
    le32(s, 4, end + 4);
    return end + 4;
}

// ---- The table -----------------------------------------------------------------

TEST(KindTable, RowsInOrderWithTheirFlags) {
    // An ASSERT, because the fixed row numbers below would read outside the span if the table were
    // shorter. Inserting a row moves the rows after it, so the indexes here and in the other table
    // tests must move with it.
    ASSERT_EQ(table().size(), 201u);
    const std::pair<size_t, const char*> rows[] = {{0, "1cd"},   {1, "7z"},    {2, "DB"},   {42, ""},
                                                   {62, ""},     {63, "ext"},  {95, "jpg"}, {123, "NTFS"},
                                                   {181, "tx?"}, {182, "txt"}, {200, "zip"}};
    for (auto [row, extension] : rows) EXPECT_STREQ(table()[row].extension, extension) << row;
    EXPECT_STREQ(table()[2].description, "");
    EXPECT_STREQ(table()[42].description, "FAT subdirectory");
    EXPECT_STREQ(table()[62].description, "ext2/ext3/ext4 Superblock");

    // Exceptions to the defaults: a kind not named in these sets is expected to be enabled,
    // recoverable and without a minimum header spacing.
    const std::set<std::string> off = {"dbf", "dta", "ext"};
    const std::set<std::string> not_recoverable = {"ctg", "desktop.ini", "dsc", "NTFS"};
    const std::map<std::string, uint64_t> spacing = {{"indd", 8192}, {"NTFS", 1024}, {"rw2", 2048}, {"tar", 512}};
    for (size_t i = 0; i < table().size(); ++i) {
        const Kind& k = table()[i];
        const std::string e = k.extension;
        EXPECT_EQ(k.enabled_by_default, off.count(e) ? 0u : 1u) << i;
        // The two rows with an empty extension can't be named in the sets above, so they are
        // recognised by index. Both must be non-recoverable, and no other row may have an empty
        // extension.
        const bool marker = i == 42 || i == 62;
        EXPECT_EQ(k.recoverable, marker || not_recoverable.count(e) ? 0u : 1u) << i;
        EXPECT_EQ(k.min_header_spacing, spacing.count(e) ? spacing.at(e) : 0) << i;
        EXPECT_EQ(e.empty(), marker) << i;
        ASSERT_NE(k.description, nullptr);
        ASSERT_NE(k.other_extensions, nullptr);
    }
}

TEST(KindTable, MaximumSizes) {
    // In the harness a maximum of 0 switches the limit off, while a maximum of 1 ends the file
    // after its first block, because the size is then already 512 or more.
    const uint64_t mib = 1 << 20;
    const std::pair<size_t, uint64_t> rows[] = {{0, (1ULL << 41) - 1},
                                                {1, mib},
                                                {17, (1ULL << 31) - 1},
                                                {23, UINT64_MAX},
                                                {35, 4634},
                                                {40, 1},
                                                {42, 1},
                                                {51, (1ULL << 33) - 1},
                                                {62, 1},
                                                {63, 0},
                                                {95, 50 * mib},
                                                {118, 0},
                                                {123, 1},
                                                {145, 30 * mib},
                                                {185, 1ULL << 41},
                                                {195, 1024 * mib},
                                                {200, (1ULL << 41) - 1}};
    for (auto [row, size] : rows) EXPECT_EQ(table()[row].max_size, size) << table()[row].extension;
}

TEST(KindTable, EveryKindHasATestAndUsableSignatures) {
    for (size_t i = 0; i < table().size(); ++i) {
        const Kind& k = table()[i];
        EXPECT_NE(k.header_test, nullptr) << i;
        // Row 182 is the one kind allowed to have no signature; the continue keeps it away from
        // the assertion below, which would end the test.
        if (i == 182) {
            EXPECT_TRUE(k.signatures.empty());  // plain text: tested at every block
            continue;
        }
        ASSERT_FALSE(k.signatures.empty()) << i;
        for (const auto& sig : k.signatures) {
            EXPECT_GT(sig.length, 0u) << i;
            EXPECT_NE(sig.bytes, nullptr) << i;
            // The harness hands a header test at least 65536 bytes, so a signature reaching
            // further could not be matched in that window. The deepest one checked by name below,
            // for iso, starts at 32768 and fits.
            EXPECT_LE(sig.offset + sig.length, 65536u) << i;  // inside the smallest read size
        }
    }
    EXPECT_EQ(kind("iso").signatures[0].offset, 32768u);
    EXPECT_EQ(table()[42].signatures[0].length, 11u);
    EXPECT_EQ(kind("dwg").signatures.size(), 4u);
    EXPECT_EQ(kind("mov").signatures.size(), 16u);
}

TEST(KindTable, TextSignatures) {
    const auto sigs = kind("tx?").signatures;
    ASSERT_EQ(sigs.size(), 37u);
    auto text = [](const carve::SignatureDef& s) {
        // Built from pointer and length, so zero bytes inside or at the end of a signature survive
        // and take part in the comparison.
        return std::string(reinterpret_cast<const char*>(s.bytes), s.length);
    };
    // Lengths that include the terminating zero byte, and those that do not.
    EXPECT_EQ(text(sigs[0]), std::string("Opera Hotlist version 2.0", 26));
    // Compared with a plain literal, so this passes when the signature stops before the
    // terminating zero. Entry 0 above has 25 characters and a length of 26, so its zero must match
    // as well.
    EXPECT_EQ(text(sigs[2]), "VERSION 1.0 CLASS\r\nBEGIN");
    EXPECT_EQ(sigs[5].offset, 4u);
    EXPECT_EQ(text(sigs[5]), std::string("SC V10", 7));
    EXPECT_EQ(sigs[11].length, 31u);
    EXPECT_EQ(sigs[17].length, 48u);
    EXPECT_EQ(sigs[22].length, 38u);
    EXPECT_EQ(sigs[23].length, 39u);
    EXPECT_EQ(text(sigs[28]), "{\\rtf");
    EXPECT_EQ(text(sigs[35]), std::string("<?xml version=", 15));
    EXPECT_EQ(sigs[34].length, 21u);
    EXPECT_EQ(sigs[36].length, 35u);
}

// ---- Sizes from headers --------------------------------------------------------
// Each builder writes a header into a random buffer and returns the size the
// header declares; the file must be recorded with exactly that size.

Bytes arj_header(uint8_t type, uint32_t compressed, const char* name) {
    // Starts with the four bytes of magic and size plus the 30-byte first header, then appends
    // name, comment, CRC and an empty extended header. Steps must stay in this order, because the
    // size and the CRC are both taken from the length reached so far.
    Bytes h(34, 0);
    put(h, 0, {0x60, 0xEA});
    h[4] = 30;  // first header size
    h[5] = 11;
    h[6] = 1;
    h[10] = type;
    le32(h, 16, type == 2 ? 0x5A3B1C2D : compressed);  // the main header keeps a date there
    h.insert(h.end(), name, name + std::strlen(name) + 1);
    h.push_back(0);  // comment
    // The size leaves out the magic, itself and what is appended later. For x.arj the vector holds
    // 34 + 6 + 1 = 41 bytes, so 37 is stored, and the finished header is 47 bytes long.
    le16(h, 2, h.size() - 4);
    const uint32_t crc = crc32(h.data() + 4, h.size() - 4);
    for (int i = 0; i < 4; ++i) h.push_back(uint8_t(crc >> 8 * i));
    h.push_back(0);  // no extended header
    h.push_back(0);
    return h;
}

// Main header of 47 bytes, member header of 50, then 5000 bytes of member data left random. The
// data starts at 97, the end marker (magic with size 0) stands at 5097, and the archive ends at
// 5101.
uint64_t build_arj(Bytes& s) {
    Bytes a = arj_header(2, 0, "x.arj");
    const Bytes member = arj_header(0, 5000, "file.txt");
    const size_t data = a.size() + member.size();
    a.insert(a.end(), member.begin(), member.end());
    std::copy(a.begin(), a.end(), s.begin());
    put(s, data + 5000, {0x60, 0xEA, 0, 0});
    return data + 5000 + 4;
}

uint64_t build_7z(Bytes& s) {
    put(s, 0, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0, 4});
    // The offset of the end header is counted from behind the 32-byte start header: 32 + 19868 +
    // 100 = 20000.
    le64(s, 12, 20000 - 32 - 100);
    le64(s, 20, 100);
    // Covers the 20 bytes from 12 to 31, so it has to come after both le64 calls. The last four of
    // them, at 28, stay random and are covered as they are.
    le32(s, 8, crc32(s.data() + 12, 20));
    return 20000;
}

uint64_t build_fcs(Bytes& s, bool crc) {
    const uint64_t size = 9220;  // the CRC straddles two 512-byte blocks
    // Position of the last data byte, not one past it. With a CRC it is 9211 and the eight digits
    // fill 9212 to 9219, four on each side of the block border at 9216. Without one the data runs
    // to 9219.
    const uint64_t data_end = crc ? size - 9 : size - 1;
    char fields[64];
    // Ten characters and six right-aligned fields of eight make 58, which fits the array with its
    // zero and is also where the text segment is said to start.
    std::snprintf(fields, sizeof fields, "FCS3.0    %8d%8d%8d%8d%8d%8d", 58, 300, 301, int(data_end), 0, 0);
    put(s, 0, fields);
    if (crc)
        put(s, data_end + 1, "00000000");
    else
        s[data_end + 1] = 'x';
    return size;
}

uint64_t build_mkv(Bytes& s, bool full_header, const char* doc_type) {
    Bytes h;
    if (full_header)  // as most muxers write it: the document type after the version elements
        h = {0x1A, 0x45, 0xDF, 0xA3, 0xA3, 0x42, 0x86, 0x81, 0x01, 0x42, 0xF7, 0x81,
             0x01, 0x42, 0xF2, 0x81, 0x04, 0x42, 0xF3, 0x81, 0x08, 0x42, 0x82, 0x88};
    else
        h = {0x1A, 0x45, 0xDF, 0xA3, 0x93, 0x42, 0x82, 0x88};
    // Padded with zeros to eight characters so that webm fits the fixed length byte 0x88 and the
    // header's total. That total is 0xA3 for 35 bytes in the full form and 0x93 for 19 in the
    // short one; changing an element means changing it too.
    std::string doc(doc_type);
    doc.resize(8, '\0');
    h.insert(h.end(), doc.begin(), doc.end());
    h.insert(h.end(), {0x42, 0x87, 0x81, 0x04, 0x42, 0x85, 0x81, 0x02});
    h.insert(h.end(), {0x18, 0x53, 0x80, 0x67, 0x01, 0, 0, 0, 0, 0, 0x30, 0x39});  // segment of 12345 bytes
    std::copy(h.begin(), h.end(), s.begin());
    // The segment's size excludes its own ID and length field, but h already contains those 12
    // bytes. The full form gives 52 + 12345 = 12397, the short one 36 + 12345 = 12381.
    return h.size() + 12345;
}

uint64_t build_lnk(Bytes& s) {
    put(s, 0, {0x4C, 0, 0, 0, 0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46});
    // The flags decide which optional parts follow the 76-byte header, so they must agree with
    // what is written below. The end is found by walking: 76 + 2 + 20 = 98, then 98 + 2 + 5 * 2 =
    // 110, then 110 + 12 = 122, then four bytes of terminal block.
    le32(s, 20, 0x01 | 0x04 | 0x80);  // ID list, name, Unicode strings
    le16(s, 76, 20);                  // ID list of 20 bytes
    le16(s, 98, 5);                   // name of 5 UTF-16 characters
    le32(s, 110, 12);                 // one extra data block
    le32(s, 122, 0);                  // terminal block
    return 126;
}

uint64_t build_ttf(Bytes& s) {
    // Three tables, followed by the search values that belong to that count: 2 is the largest
    // power of two within 3, so 2 * 16 = 32, its logarithm 1, and 3 * 16 - 32 = 16. A different
    // number of tables needs all four values changed.
    put(s, 0, {0, 1, 0, 0, 0, 3, 0, 32, 0, 1, 0, 16});
    // The directory takes 12 + 3 * 16 = 60 bytes, so the first table starts at 60. The odd length
    // of glyf ends it at 5161, and head starts at the next multiple of four, 5164. The checksum
    // fields are left random.
    const std::tuple<const char*, uint32_t, uint32_t> tables[] = {
        {"cmap", 60, 100}, {"glyf", 160, 5001}, {"head", 5164, 54}};
    for (int t = 0; t < 3; ++t) {
        auto [tag, offset, length] = tables[t];
        put(s, 12 + 16 * t, tag);
        be32(s, 12 + 16 * t + 8, offset);
        be32(s, 12 + 16 * t + 12, length);
    }
    return 5220;  // last table end 5218, padded to 4 bytes
}

uint64_t build_mrw(Bytes& s) {
    put(s, 0, {0, 'M', 'R', 'M'});
    // Counted from offset 8, which puts the image data at 40. The one block inside fills it
    // exactly: 8 bytes of tag and length plus 24 of content.
    be32(s, 4, 32);  // blocks up to the image data at 40
    put(s, 8, {0, 'P', 'R', 'D'});
    be32(s, 12, 24);
    put(s, 16, "21810002");
    be16(s, 24, 100);            // sensor height
    be16(s, 26, 200);            // sensor width
    put(s, 32, {12, 12, 0x59});  // packed 12-bit data
    // 20000 samples at 12 bits are 30000 bytes, so the file is 30040 bytes long; counting 16 bits
    // per sample would give 40040.
    return 40 + 100 * 200 * 12 / 8;
}

uint64_t build_spe(Bytes& s) {
    // The size is a product of header fields: 100 by 10 values of 2 bytes in 2 frames is 4000
    // bytes, after a header of 4100, so 8100 in total.
    le16(s, 42, 100);
    le16(s, 108, 3);  // unsigned 16-bit values
    le16(s, 656, 10);
    le32(s, 1446, 2);
    le64(s, 678, 0);
    const float version = 2.5f;
    std::memcpy(s.data() + 1992, &version, 4);
    put(s, 2996, {0x67, 0x45, 0x23, 0x01});
    return 4100 + 100 * 10 * 2 * 2;
}

uint64_t build_pst(Bytes& s, bool unicode) {
    put(s, 0, "!BDN");
    put(s, 8, "SM");
    // The version number tells where the file size is kept and how wide it is: 64 bits at 0xB8 for
    // 23, 32 bits at 0xA8 for 14. In the second form the bytes after the field stay random, so
    // reading 64 bits there would give a wrong size.
    le16(s, 10, unicode ? 23 : 14);
    if (unicode)
        le64(s, 0xB8, 41000);
    else
        le32(s, 0xA8, 41000);
    return 41000;
}

// Two tracks around a chunk of another type; the second track runs past
// the first 64 KiB.
uint64_t build_mid(Bytes& s) {
    // The file is longer than the 48 KiB buffer passed in, so the buffer grows before anything is
    // written. The bytes added are zeros, and 16 of them lie behind the last track.
    s.resize(3043 + 70000 + 16);
    put(s, 0, "MThd");
    // Chunk lengths exclude the 8 bytes of tag and length. The chain runs 8 + 6 = 14, 14 + 8 +
    // 3000 = 3022, 3022 + 8 + 5 = 3035 and 3035 + 8 + 70000 = 73043. The unknown chunk must be
    // stepped over although the header counts just two tracks.
    be32(s, 4, 6);
    be16(s, 8, 1);
    be16(s, 10, 2);
    be16(s, 12, 96);
    put(s, 14, "MTrk");
    be32(s, 18, 3000);
    put(s, 3022, "XFih");
    be32(s, 3026, 5);
    put(s, 3035, "MTrk");
    be32(s, 3039, 70000);
    return 3043 + 70000;
}

// A header object holding an audio stream's properties object, then the
// file properties object with the file's size.
uint64_t build_asf(Bytes& s) {
    put(s, 0, {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C});
    // Covers the 30-byte header object start and both inner objects, 174 bytes. The walk goes from
    // 30 by the first object's 40 bytes to 70, then by 104 to the end.
    le64(s, 16, 30 + 40 + 104);
    le32(s, 24, 2);
    put(s, 30, {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11, 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65});
    le64(s, 46, 40);
    put(s, 54,
        {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B});  // audio
    put(s, 70, {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65});
    le64(s, 86, 104);
    // Offset 40 inside the file properties object that starts at 70. The audio stream type above
    // is what makes the expected extension wma.
    le64(s, 110, 23456);
    return 23456;
}

// Three packet records after the capture header.
uint64_t build_pcap(Bytes& s) {
    put(s, 0, {0xD4, 0xC3, 0xB2, 0xA1});
    le16(s, 4, 2);
    le16(s, 6, 4);
    le32(s, 16, 65535);
    // Each record is 16 bytes of header plus its packet, and its captured and original lengths are
    // equal. From 24 the position moves to 100, 1630 and 1988, which is the end, because the
    // format stores no total size.
    uint64_t at = 24;
    for (uint32_t length : {60u, 1514u, 342u}) {
        le32(s, at, 1700000000);
        le32(s, at + 4, 123456);
        le32(s, at + 8, length);
        le32(s, at + 12, length);
        at += 16 + length;
    }
    return at;
}

// The capture's last sector: zero slack, then whatever the disk holds next.
uint64_t build_pcap_then_slack(Bytes& s) {
    const uint64_t end = build_pcap(s);
    // Sixteen bytes, exactly one record header: time 0 and captured length 0 beside a huge
    // original length. Taken as an empty packet it would move the end from 1988 to 2004, so the
    // walk has to refuse it.
    put(s, end, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3B, 0x01, 0x8F, 0x92});
    return end;
}

// Flash video: three tags, each followed by its own size; a tag of 70000
// bytes crosses blocks.
uint64_t build_flv(Bytes& s) {
    put(s, 0, {'F', 'L', 'V', 1, 5});
    be32(s, 5, 9);
    be32(s, 9, 0);
    // The three tags need 70375 bytes, more than the buffer passed in has; the growth fills with
    // zeros, and the tag contents past the old end stay zero.
    s.resize(std::max<size_t>(s.size(), 80000));
    // Nine header bytes and the four-byte zero that stands before the first tag. A tag then takes
    // 11 bytes of header, its data and 4 bytes repeating 11 + length: 13 + 315 + 70015 + 32 =
    // 70375.
    uint64_t at = 13;
    for (uint32_t length : {300u, 70000u, 17u}) {
        put(s, at,
            {9, static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0,
             0, 0, 0, 0, 0, 0});
        be32(s, at + 11 + length, 11 + length);
        at += 11 + length + 4;
    }
    return at;
}

// A DPX file whose header gives a total size too short for its data (as
// one writer does for 16-bit RGB): the image element decides.
uint64_t build_dpx_short_size(Bytes& s) {
    put(s, 0, "SDPX");
    be32(s, 4, 8192);
    put(s, 8, "V2.0");
    // Gives 15392, half the data short: 60 * 40 pixels with three 16-bit samples need 14400 bytes,
    // so the true end is 8192 + 14400 = 22592.
    be32(s, 16, 8192 + 60 * 40 * 3);
    be16(s, 770, 1);
    be32(s, 772, 60);
    be32(s, 776, 40);
    put(s, 800, {50, 0, 0, 16, 0, 0, 0, 0});  // RGB, 16 bits, unpacked
    be32(s, 808, 8192);
    return 8192 + 60 * 40 * 3 * 2;
}

// One row of the size test: the kind looked up in the table, the extension its header test must
// report, and a builder that fills the sample and returns the expected size. A builder may enlarge
// the vector. std::function lets plain functions and lambdas stand side by side.
struct DeclaredCase {
    const char* kind;
    const char* extension;
    std::function<uint64_t(Bytes&)> build;
};

TEST(KindHeaders, DeclaredSizesGiveExactEnds) {
    const DeclaredCase cases[] = {
        {"1cd", "1cd",
         [](Bytes& s) {
             put(s, 0, "1CDBMSV8\x08");
             // The size is a count of 4096-byte pages: 3 * 4096 = 12288.
             le32(s, 12, 3);
             return 3 * 4096;
         }},
        {"7z", "7z", build_7z},
        {"aif", "aif",
         [](Bytes& s) {
             put(s, 0, "FORM");
             // The length leaves out the 8 bytes of tag and length, and the odd total of 7001 must
             // come back without rounding.
             be32(s, 4, 7001 - 8);
             put(s, 8, "AIFC");
             return 7001;
         }},
        {"arj", "arj", build_arj},
        {"asf", "wma", build_asf},
        {"bmp", "bmp",
         [](Bytes& s) {
             put(s, 0, "BM");
             le32(s, 2, 3070);
             le32(s, 6, 0);
             le32(s, 10, 54);
             le32(s, 14, 40);
             le16(s, 26, 1);
             le16(s, 28, 24);
             le32(s, 30, 0);
             return 3070;
         }},
        {"cab", "cab",
         [](Bytes& s) {
             put(s, 0, "MSCF");
             le32(s, 4, 0);
             le32(s, 8, 12001);
             put(s, 24, {3, 1});
             return 12001;
         }},
        {"chm", "chm",
         [](Bytes& s) {
             put(s, 0, {'I', 'T', 'S', 'F', 3, 0, 0, 0, 0x60, 0, 0, 0, 1, 0, 0, 0});
             le32(s, 104, 4567);
             return 4567;
         }},
        {"d2s", "d2s",
         [](Bytes& s) {
             put(s, 0, {0x55, 0xAA, 0x55, 0xAA, 0x60, 0, 0, 0});
             le32(s, 8, 999);
             return 999;
         }},
        {"dat", "dat",
         [](Bytes& s) {
             put(s, 0, std::string("Client UrlCache MMF Ver 5.2", 28));
             // One byte more than a multiple of both block sizes tried (64 * 512 and 8 * 4096), so
             // the last block holds a single byte of the file.
             le32(s, 28, 32769);
             return 32769;
         }},
        {"djv", "djv",
         [](Bytes& s) {
             put(s, 0, "AT&TFORM");
             // Here 12 bytes precede the counted data: four of leading magic, then the tag and the
             // length itself.
             be32(s, 8, 6000 - 12);
             put(s, 12, "DJVU");
             return 6000;
         }},
        {"dpx", "dpx", build_dpx_short_size},
        {"dpx", "dpx",
         [](Bytes& s) {
             put(s, 0, "SDPX");
             be32(s, 4, 2048);
             put(s, 8, "V2.0");
             be32(s, 16, 9999);
             return 9999;
         }},
        {"fcs", "fcs", [](Bytes& s) { return build_fcs(s, true); }},
        {"fcs", "fcs", [](Bytes& s) { return build_fcs(s, false); }},
        {"flp", "flp",
         [](Bytes& s) {
             put(s, 0, {'F', 'L', 'h', 'd', 6, 0, 0, 0});
             put(s, 14, "FLdt");
             // The first chunk takes 8 + 6 = 14 bytes, the second 8 + 777, together 799.
             le32(s, 18, 777);
             return 799;
         }},
        {"ico", "ico",
         [](Bytes& s) {
             put(s, 0, {0, 0, 1, 0, 1, 0, 32, 32, 0, 0, 1, 0, 32, 0});
             // One image of 4264 bytes at offset 22, right behind the 6-byte header and its single
             // 16-byte entry, ends the file at 22 + 4264 = 4286.
             le32(s, 14, 4264);
             le32(s, 18, 22);
             le32(s, 22, 40);
             return 4286;
         }},
        {"iso", "iso",
         [](Bytes& s) {
             put(s, 32768, {1, 'C', 'D', '0', '0', '1', 1});
             // Sector count and sector size are each stored twice, little-endian and then
             // big-endian, and the copies agree. 20 * 2048 = 40960 reaches past the descriptor at
             // 32768.
             le32(s, 32768 + 80, 20);
             be32(s, 32768 + 84, 20);
             le16(s, 32768 + 128, 2048);
             be16(s, 32768 + 130, 2048);
             return 20 * 2048;
         }},
        {"itu", "itu",
         [](Bytes& s) {
             put(s, 0, {'m', 'h', 'b', 'd', 0x68, 0, 0, 0});
             le32(s, 8, 3333);
             return 3333;
         }},
        {"lnk", "lnk", build_lnk},
        {"mb", "mb",
         [](Bytes& s) {
             put(s, 0, "FOR4");
             be32(s, 4, 5000);
             put(s, 8, "MayaFOR4");
             return 5008;
         }},
        {"mb", "mp",
         [](Bytes& s) {
             put(s, 0, "FOR4");
             be32(s, 4, 5000);
             put(s, 8, "MPLEFOR4");
             return 5008;
         }},
        {"mid", "mid", build_mid},
        {"flv", "flv", build_flv},
        {"mkv", "mkv", [](Bytes& s) { return build_mkv(s, false, "matroska"); }},
        {"mkv", "mkv", [](Bytes& s) { return build_mkv(s, true, "matroska"); }},
        {"mkv", "webm", [](Bytes& s) { return build_mkv(s, true, "webm"); }},
        {"mrw", "mrw", build_mrw},
        {"myo", "myo",
         [](Bytes& s) {
             // The field holds the size less one, so 8999 stands for a file of 9000 bytes.
             le32(s, 0, 8999);
             put(s, 2510, "FC!DEF");
             return 9000;
         }},
        {"one", "one",
         [](Bytes& s) {
             put(s, 0,
                 {0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D, 0xAE, 0xB1, 0x53, 0x78, 0xD0, 0x29, 0x96, 0xD3});
             le32(s, 196, 7777);
             return 7777;
         }},
        {"pcap", "pcap", build_pcap},
        {"pcap", "pcap", build_pcap_then_slack},
        {"pfx", "pfx",
         [](Bytes& s) {
             put(s, 0, {0x30, 0x82, 0, 0, 0x02, 0x01, 0x03, 0x30, 0x82, 0, 0});
             // DER lengths exclude tag and length bytes, four of them here, so 2996 means 3000.
             // The inner sequence starts at 7 and ends at 7 + 4 + 2985 = 2996, inside the outer
             // one.
             be16(s, 2, 2996);
             be16(s, 9, 2985);
             put(s, 11, {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01});
             return 3000;
         }},
        {"pfx", "pfx",  // past 64 KiB: three length bytes
         [](Bytes& s) {
             put(s, 0, {0x30, 0x83, 0x01, 0x00, 0x10, 0x02, 0x01, 0x03, 0x30, 0x83, 0x01, 0x00, 0x00});
             put(s, 13, {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01});
             return 5 + 0x10010;
         }},
        {"pst", "pst", [](Bytes& s) { return build_pst(s, true); }},
        {"pst", "pst", [](Bytes& s) { return build_pst(s, false); }},
        {"spe", "spe", build_spe},
        {"stl", "stl",
         [](Bytes& s) {
             // Six characters and 74 spaces fill the 80-byte header of a binary file that opens
             // with the same word as the text form. The size comes from the count at 80: 84 + 50
             // triangles of 50 bytes = 2584.
             put(s, 0, "solid " + std::string(74, ' '));
             le32(s, 80, 50);
             return 84 + 50 * 50;
         }},
        {"swf", "swf", build_swf},
        {"ttf", "ttf", build_ttf},
        {"veg", "veg",
         [](Bytes& s) {
             put(s, 0, "riff");
             le32(s, 16, 6543);
             return 6543;
         }},
        {"wpd", "wpd",
         [](Bytes& s) {
             put(s, 0, {0xFF, 'W', 'P', 'C', 0, 1, 0, 0, 1, 10, 2, 1});
             le32(s, 20, 5555);
             return 5555;
         }},
        {"xpt", "xpt",
         [](Bytes& s) {
             put(s, 0, "XPCOM\nTypeLib\r\n\x1A");
             put(s, 16, {1, 2, 0, 3});
             be32(s, 20, 2345);
             return 2345;
         }},
    };
    uint32_t seed = 1;
    for (const auto& c : cases) {
        const Kind& k = kind(c.kind);
        Bytes sample = random_bytes(48 * 1024, seed++);
        const uint64_t size = c.build(sample);
        // Usually this cuts the 48 KiB buffer down and leaves random bytes behind the file. Where
        // the builder's file is too long for that, resize adds zeros instead.
        sample.resize(size + 3000);  // random bytes after the file
        EXPECT_TRUE(extensions_of(k).count(c.extension)) << c.extension << " not listed for " << c.kind;
        // Two block sizes put the same header fields and the file's end at different places in the
        // two-block window, so a data test that depends on one block size shows up here.
        for (uint32_t block : {512u, 4096u}) {
            const auto out = carve_test::carve_alone(k, sample, block);
            ASSERT_TRUE(out.accepted) << c.extension;
            EXPECT_EQ(out.extension, c.extension);
            // Proves that a data test found the end. Without this check a run stopped by the
            // maximum size or the end of the sample could go unnoticed.
            EXPECT_TRUE(out.ended_by_test) << c.extension << " block " << block;
            EXPECT_EQ(out.size, size) << c.extension << " block " << block;
        }
    }
}

// A damaged member chain ends an ARJ archive after its last good header.
TEST(KindHeaders, ArjStopsAtABrokenHeader) {
    Bytes sample = random_bytes(20000, 7);
    const uint64_t size = build_arj(sample);
    // build_arj counts the four bytes of the end marker, so the last member's data stops at 5101 -
    // 4 = 5097. With the marker's first byte changed, those four bytes no longer belong to the
    // archive.
    const uint64_t member_end = size - 4;
    sample[member_end] = 0x61;  // end marker destroyed
    const auto out = carve_test::carve_alone(kind("arj"), sample, 512);
    ASSERT_TRUE(out.accepted);
    EXPECT_EQ(out.size, member_end);
}

// Kinds whose extension depends on the header, and headers sharing one
// signature that must go to the right kind.
TEST(KindHeaders, ExtensionsFromTheHeader) {
    struct Case {
        const char* kind;
        std::function<void(Bytes&)> build;
        const char* extension;  // null: refused
    };
    const Case cases[] = {
        {"swf",
         [](Bytes& s) {
             // A zlib stream's first two bytes, read as a big-endian number, must be a multiple of
             // 31: 0x789C is 30876 = 31 * 996. The next case changes the second byte by one, which
             // breaks the rule while the rest of the header stays the same.
             put(s, 0, {'C', 'W', 'S', 10, 0x20, 0x10, 0, 0, 0x78, 0x9C});  // a zlib stream follows
         },
         "swc"},
        {"swf",
         [](Bytes& s) {
             put(s, 0, {'C', 'W', 'S', 10, 0x20, 0x10, 0, 0, 0x78, 0x9D});  // no zlib stream
         },
         nullptr},
        {"swf",
         [](Bytes& s) {
             build_swf(s);
             s[3] = 0xB7;  // no such version
         },
         nullptr},
        {"swf",
         [](Bytes& s) {
             build_swf(s);
             le32(s, 4, 9000);  // the End tag is not at the length
         },
         nullptr},
        {"pst",
         [](Bytes& s) {
             put(s, 0, {0xCF, 0xAD, 0x12, 0xFE, 0xC5, 0xFD, 0x74, 0x6F});
         },
         "dbx"},
        {"MYI",
         [](Bytes& s) {
             put(s, 0, {0xFE, 0xFE, 0x07, 0x01});
         },
         "MYI"},
        {"MYI",
         [](Bytes& s) {
             put(s, 0, {0xFE, 0x01, 0x0A, 0x0C, 0x03, 0x00, 0x00, 0x10});
         },
         "frm"},
        {"tif",
         [](Bytes& s) {
             put(s, 0, {'I', 'I', 0x2A, 0, 16, 0, 0, 0, 'C', 'R', 2, 0});
             // The directory at 16 has five entries; the first starts at 18, so offset 20 is its
             // type field, 3 for 16-bit values. Its tag stays random.
             le16(s, 16, 5);
             le16(s, 20, 3);
         },
         "cr2"},
        {"tif",
         [](Bytes& s) {
             put(s, 0, {'M', 'M', 0, 0x2A, 0, 0, 0, 8});
             // Two entries of 12 bytes at 10 and 22. The second holds 18 bytes of text, too long
             // for its four-byte value field, so it stores offset 100 instead; the 18 include the
             // terminating zero.
             be16(s, 8, 2);
             put(s, 10, {0x01, 0x00, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0});     // ImageWidth
             put(s, 22, {0x01, 0x0F, 0, 2, 0, 0, 0, 18, 0, 0, 0, 100});  // Make
             put(s, 100, std::string("NIKON CORPORATION", 18));
         },
         "nef"},
        {"tif",
         [](Bytes& s) {
             put(s, 0, {'I', 'I', 0x2A, 0, 4, 0, 0, 0});
         },
         nullptr},  // IFD inside the header
        // SQL Server data and log files share their first page; a data file has its PFS page next.
        {"mdf",
         [](Bytes& s) {
             // The sample is two pages of 8192 bytes, with the page number at offset 32 of a page.
             // The next case feeds the same layout to ldf, which must refuse it, so that one file
             // is not claimed by both kinds.
             put(s, 0, {1, 0x0F, 0, 0});
             le32(s, 32, 0);
             put(s, 8192, {1, 0x0B, 0, 0});
             le32(s, 8192 + 32, 1);
         },
         "mdf"},
        {"ldf",
         [](Bytes& s) {
             put(s, 0, {1, 0x0F, 0, 0});
             le32(s, 32, 0);
             put(s, 8192, {1, 0x0B, 0, 0});
             le32(s, 8192 + 32, 1);
         },
         nullptr},
        {"ldf",
         [](Bytes& s) {
             // The second page is left random here, so the first page alone makes this a log file;
             // the case after it checks that mdf refuses the same layout.
             put(s, 0, {1, 0x0F, 0, 0});
             le32(s, 32, 0);
         },
         "ldf"},
        {"mdf",
         [](Bytes& s) {
             put(s, 0, {1, 0x0F, 0, 0});
             le32(s, 32, 0);
         },
         nullptr},
        // A BMP whose size field is not filled in is kept without a size rule.
        {"bmp",
         [](Bytes& s) {
             put(s, 0, "BM");
             le32(s, 2, 0);
             le32(s, 6, 0);
             le32(s, 10, 54);
             le32(s, 14, 40);
             le16(s, 26, 1);
             le16(s, 28, 8);
         },
         "bmp"},
    };
    uint32_t seed = 100;
    for (const auto& c : cases) {
        Bytes sample = random_bytes(16384, seed++);
        c.build(sample);
        const auto out = carve_test::carve_alone(kind(c.kind), sample, 512);
        // The seed has already moved on when the message is built, so the first case prints 101.
        // An ASSERT is used because the extension checks below make sense only after the expected
        // verdict.
        ASSERT_EQ(out.accepted, c.extension != nullptr) << c.kind << " case " << seed;
        if (!c.extension) continue;
        EXPECT_EQ(out.extension, c.extension);
        EXPECT_TRUE(extensions_of(kind(c.kind)).count(c.extension)) << c.extension;
    }
}

// Blocks of random bytes that start with a kind's signature are refused
// (the header fields after a short signature make the difference).
TEST(KindHeaders, WeakSignaturesRefuseRandomBlocks) {
    // An empty kind name selects the ext2 superblock marker, and offset is where the signature
    // lies in the block, which need not be its start.
    struct Case {
        const char* kind;
        uint32_t offset;
        Bytes signature;
        int limit;  // accepted blocks allowed out of 1000
    };
    const Case cases[] = {
        {"dbf", 0, {0x03}, 0},
        {"pcx", 0, {0x0A}, 0},
        {"crw", 0, {'I', 'I'}, 0},
        {"fat", 510, {0x55, 0xAA}, 0},
        {"MYI", 0, {0xFE, 0x01}, 0},
        {"res", 0, {0, 0, 0, 0, 0x20, 0, 0, 0, 0xFF}, 0},
        {"wks", 0, {0, 0, 2, 0, 4, 4, 6, 0, 8, 0}, 0},
        {"wks", 0, {0, 0, 0x1A, 0, 2, 0x10, 4, 0}, 0},
        {"tif", 0, {'I', 'I', 0x2A, 0, 0x40, 0, 0, 0}, 0},  // first IFD at 64
        {"tif", 0, {'M', 'M', 0, 0x2A, 0, 0, 0, 0x40}, 0},
        {"orf", 0, {'I', 'I', 'R', 'O', 0x08, 0, 0, 0}, 0},
        {"ico", 0, {0, 0, 1, 0, 1, 0}, 0},
        {"ico", 0, {0, 0, 1, 0, 3, 0}, 0},
        {"ico", 0, {0, 0, 2, 0, 1, 0}, 0},
        {"bmp", 0, {'B', 'M'}, 0},
        {"arj", 0, {0x60, 0xEA}, 0},
        {"ttf", 0, {0, 1, 0, 0, 0}, 0},
        {"7z", 0, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}, 0},
        {"au", 0, {'.', 's', 'n', 'd'}, 0},
        {"ape", 0, {'M', 'A', 'C', ' '}, 0},
        {"class", 0, {0xCA, 0xFE, 0xBA, 0xBE}, 0},
        {"dump", 24, {0x6B, 0xEA, 0, 0}, 0},
        {"elf", 0, {0x7F, 'E', 'L', 'F'}, 0},
        {"gz", 0, {0x1F, 0x8B, 0x08}, 15},  // flags and OS byte only
        {"mid", 0, {'M', 'T', 'h', 'd'}, 0},
        {"pcap", 0, {0xD4, 0xC3, 0xB2, 0xA1}, 0},
        {"flac", 0, {'f', 'L', 'a', 'C'}, 0},
        {"m2ts", 0, {0x47}, 0},  // transport stream packets
        {"m2ts", 4, {0x47}, 0},  // behind arrival stamps
        {"pyc", 1, {0x0D, 0x0D, 0x0A}, 0},
        {"flv", 0, {'F', 'L', 'V', 1}, 0},
        {"", 56, {0x53, 0xEF}, 0},  // ext2 superblock marker
        {"ext", 1080, {0x53, 0xEF}, 0},
        {"dta", 0, {0x71, 0x02, 0x01}, 2},
        {"sav", 0, {'$', 'F', 'L', '2'}, 0},
        {"sqlite", 0, Bytes{'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', 0}, 0},
        {"ldf", 0, {1, 0x0F, 0, 0}, 0},
        {"rpm", 0, {0xED, 0xAB, 0xEE, 0xDB, 3}, 0},
        {"wmf", 0, {0xD7, 0xCD, 0xC6, 0x9A, 0, 0}, 0},
        {"wmf", 0, {1, 0, 9, 0, 0, 3}, 0},
        {"swf", 0, {'F', 'W', 'S', 10}, 0},
        {"swf", 0, {'C', 'W', 'S', 10}, 2},                   // a zlib header passes one in about 500
        {"ab", 0, {'L', 'J', 0, 1, 0, 0x35, 0x2D, 0x74}, 0},  // the second record lies past the look-ahead
    };
    // One generator runs through the whole list, so a case added or moved changes the blocks that
    // later cases see; the nonzero limits may then need another look.
    std::mt19937 rng(42);
    // The first 4096 bytes are renewed in each round, while the rest keeps the same random content
    // throughout, which saves most of the work of filling 64 KiB a thousand times per case.
    Bytes block = random_bytes(65536, 43);
    for (const auto& c : cases) {
        const Kind& k = std::string(c.kind).empty() ? table()[62] : kind(c.kind);
        int accepted = 0;
        for (int round = 0; round < 1000; ++round) {
            for (size_t i = 0; i < 4096; i += 4) {
                const uint32_t r = rng();
                std::memcpy(block.data() + i, &r, 4);
            }
            // Written after the refill, which would otherwise overwrite it. The signatures listed
            // lie below 4096, so the next refill also clears them and none is left for the
            // following case.
            std::copy(c.signature.begin(), c.signature.end(), block.begin() + c.offset);
            carve::KindStat stat{0, &k, 0};
            // Fresh records in each round keep a header test from seeing what an earlier one
            // stored; the empty one stands for no file in progress, as in the harness.
            carve::CarveFile none = {}, found = {};
            found.kind = &stat;
            accepted += k.header_test(block.data(), uint32_t(block.size()), 1, &none, &found);
        }
        EXPECT_LE(accepted, c.limit) << (c.kind[0] ? c.kind : "ext2 superblock");
    }
}

}  // namespace
