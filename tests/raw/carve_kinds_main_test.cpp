// Header and data tests of the structure markers and the main kinds, on
// samples built byte by byte: each sample is followed by filler so that a
// kind that knows its end must find it, and is carved with several block
// sizes so that ends fall at different places of the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "carve_harness.h"

namespace {

using Bytes = std::vector<uint8_t>;
using carve_test::carve_alone;
using carve_test::make_kind;

// ---- Building samples ----------------------------------------------------

struct Builder {
    Bytes d;
    Builder& u8(uint8_t v) {
        d.push_back(v);
        return *this;
    }
    Builder& le16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    Builder& le32(uint32_t v) { return le16(v & 0xFFFF).le16(v >> 16); }
    Builder& be16(uint16_t v) { return u8(v >> 8).u8(v & 0xFF); }
    Builder& be32(uint32_t v) { return be16(v >> 16).be16(v & 0xFFFF); }
    Builder& be64(uint64_t v) { return be32(static_cast<uint32_t>(v >> 32)).be32(static_cast<uint32_t>(v)); }
    Builder& text(const std::string& s) {
        d.insert(d.end(), s.begin(), s.end());
        return *this;
    }
    Builder& bytes(const Bytes& b) {
        d.insert(d.end(), b.begin(), b.end());
        return *this;
    }
    Builder& fill(size_t n, uint8_t v) {
        d.insert(d.end(), n, v);
        return *this;
    }
    size_t size() const { return d.size(); }
};

// Filler that continues no structure: no 00 or FF bytes, and none of the
// letters that start MP3 tags or GIF blocks.
Bytes filler(size_t n) {
    Bytes out(n);
    uint32_t x = 0x2545F491;
    for (auto& b : out) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<uint8_t>(0x21 + x % 0x5A);  // '!' .. 'z'
        if (std::strchr("TAL1bj;,", b) != nullptr) b = 'q';
    }
    return out;
}

Bytes with_filler(const Bytes& sample) {
    Bytes out = sample;
    Bytes tail = filler(3 * 4096 + 77);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

void put_le32(Bytes& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}
void put_le16(Bytes& b, size_t at, uint16_t v) {
    b[at] = v & 0xFF;
    b[at + 1] = v >> 8;
}

// JPEG: SOI, APP0, DQT, SOF0, DHT, SOS (134 bytes), the entropy data, EOI.
Bytes jpeg_head(uint8_t dht_counts_first = 0, uint8_t dht_class = 0x00) {
    Builder b;
    b.u8(0xFF).u8(0xD8);
    b.u8(0xFF).u8(0xE0).be16(16).text(std::string("JFIF\0", 5)).u8(1).u8(1).u8(0).be16(1).be16(1).u8(0).u8(0);
    b.u8(0xFF).u8(0xDB).be16(67).u8(0);
    for (int i = 1; i <= 64; ++i) b.u8(static_cast<uint8_t>(i));
    b.u8(0xFF).u8(0xC0).be16(11).u8(8).be16(16).be16(16).u8(1).u8(1).u8(0x11).u8(0);
    b.u8(0xFF).u8(0xC4).be16(20).u8(dht_class).u8(dht_counts_first).u8(1).fill(14, 0).u8(0);
    b.u8(0xFF).u8(0xDA).be16(8).u8(1).u8(1).u8(0).u8(0).u8(0x3F).u8(0);
    return b.d;
}

// Entropy data of `n` bytes: 0x55 with stuffed FF 00 and restart markers.
Bytes entropy(size_t n) {
    Bytes e(n, 0x55);
    for (size_t i = 7; i + 1 < n; i += 97) {
        e[i] = 0xFF;
        e[i + 1] = (i / 97) % 2 ? 0x00 : static_cast<uint8_t>(0xD0 + (i / 97 / 2) % 8);
    }
    return e;
}

// A JPEG of exactly `total` bytes (at least 140).
Bytes jpeg_of_size(size_t total) {
    Bytes j = jpeg_head();
    Bytes e = entropy(total - j.size() - 2);
    j.insert(j.end(), e.begin(), e.end());
    j.push_back(0xFF);
    j.push_back(0xD9);
    return j;
}

// GIF89a with a global table, a control extension, an image with a local
// table and `data_blocks` full sub-blocks of image data, and the trailer.
Bytes gif(size_t data_blocks, uint8_t trailer = ';') {
    Builder b;
    b.text("GIF89a").le16(16).le16(16).u8(0x80).u8(0).u8(0).fill(6, 0x40);
    b.u8('!').u8(0xF9).u8(4).fill(4, 0x01).u8(0);
    b.u8(',').le16(0).le16(0).le16(16).le16(16).u8(0x81).fill(12, 0x20);
    b.u8(2);
    for (size_t k = 0; k < data_blocks; ++k) b.u8(255).fill(255, 0x3C);
    b.u8(3).fill(3, 0x3C).u8(0);
    b.u8(trailer);
    return b.d;
}

uint32_t crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
    }
    return ~c;
}

void chunk(Builder& b, const char* type, const Bytes& data) {
    b.be32(static_cast<uint32_t>(data.size()));
    const size_t from = b.size();
    b.text(type).bytes(data);
    b.be32(crc32(b.d.data() + from, b.size() - from));
}

// PNG (or MNG/JNG by the first byte and header chunk) with one data chunk.
Bytes png(uint8_t first = 0x89, const char* magic = "PNG", const char* header = "IHDR", size_t header_size = 13,
          size_t data = 3000, const char* last = "IEND") {
    Builder b;
    b.u8(first).text(magic).u8('\r').u8('\n').u8(0x1A).u8('\n');
    chunk(b, header, Bytes(header_size, 1));
    chunk(b, "IDAT", Bytes(data, 0x78));
    chunk(b, last, {});
    return b.d;
}

// An MPEG audio frame of `length` bytes with header bytes FF b1 b2.
void frame(Builder& b, uint8_t b1, uint8_t b2, size_t length) {
    b.u8(0xFF).u8(b1).u8(b2).u8(0x44).fill(length - 4, 0x11);
}

void atom(Builder& b, const char* type, const Bytes& payload) {
    b.be32(static_cast<uint32_t>(8 + payload.size())).text(type).bytes(payload);
}

struct ZipEntry {
    std::string name;
    Bytes data;
};

// A stored ZIP archive with a central directory and an end record.
// `signing`: the size of an APK signing block to stand before the central
// directory (0 for none).
Bytes zip(const std::vector<ZipEntry>& entries, const std::string& comment = "", bool spanned = false,
          uint32_t signing = 0) {
    Builder b;
    if (spanned) b.text("PK00");
    std::vector<uint32_t> offsets;
    for (const auto& e : entries) {
        offsets.push_back(static_cast<uint32_t>(b.size()));
        const uint32_t crc = crc32(e.data.data(), e.data.size());
        b.text("PK\x03\x04").le16(10).le16(0).le16(0).le16(0).le16(0).le32(crc);
        b.le32(static_cast<uint32_t>(e.data.size())).le32(static_cast<uint32_t>(e.data.size()));
        b.le16(static_cast<uint16_t>(e.name.size())).le16(0).text(e.name).bytes(e.data);
    }
    if (signing != 0) {
        b.le32(signing).le32(0).fill(signing - 24, 0).le32(signing).le32(0).text("APK Sig Block 42");
    }
    const uint32_t directory = static_cast<uint32_t>(b.size());
    for (size_t k = 0; k < entries.size(); ++k) {
        const auto& e = entries[k];
        b.text("PK\x01\x02").le16(20).le16(10).le16(0).le16(0).le16(0).le16(0);
        b.le32(crc32(e.data.data(), e.data.size()));
        b.le32(static_cast<uint32_t>(e.data.size())).le32(static_cast<uint32_t>(e.data.size()));
        b.le16(static_cast<uint16_t>(e.name.size())).le16(0).le16(0).le16(0).le16(0).le32(0).le32(offsets[k]);
        b.text(e.name);
    }
    const uint32_t directory_size = static_cast<uint32_t>(b.size()) - directory;
    b.text("PK\x05\x06").le16(0).le16(0).le16(static_cast<uint16_t>(entries.size()));
    b.le16(static_cast<uint16_t>(entries.size())).le32(directory_size).le32(directory);
    b.le16(static_cast<uint16_t>(comment.size())).text(comment);
    return b.d;
}

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A tar header with a valid checksum.
Bytes tar_header(const std::string& name, uint64_t size, char type = '0', bool gnu = false) {
    Bytes h(512, 0);
    std::memcpy(h.data(), name.data(), name.size());
    std::memcpy(h.data() + 100, "0000644", 7);
    std::snprintf(reinterpret_cast<char*>(h.data() + 124), 12, "%011llo", static_cast<unsigned long long>(size));
    std::memcpy(h.data() + 136, "14567312306", 11);
    h[156] = static_cast<uint8_t>(type);
    if (gnu)
        std::memcpy(h.data() + 257, "ustar  ", 8);
    else
        std::memcpy(h.data() + 257,
                    "ustar\0"
                    "00",
                    8);
    std::memset(h.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (uint8_t c : h) sum += c;
    std::snprintf(reinterpret_cast<char*>(h.data() + 148), 8, "%06o", sum);
    return h;
}

struct TarMember {
    std::string name;
    size_t size;
    char type;
};

// Members, the two zero blocks, and zero padding to `record` bytes.
Bytes tar(const std::vector<TarMember>& members, size_t record = 10240, bool gnu = false) {
    Builder b;
    for (const auto& m : members) {
        b.bytes(tar_header(m.name, m.size, m.type, gnu));
        b.fill(m.size, 0x61);
        b.fill((512 - m.size % 512) % 512, 0);
    }
    b.fill(1024, 0);
    if (record != 0) b.fill((record - b.size() % record) % record, 0);
    return b.d;
}

// An OLE compound file with 512-byte sectors: sector 0 holds the FAT, the
// directory starts at sector 1 (chained through sector 2 when more than
// four names are given), then `data_sectors` sectors of one stream (all
// within the one FAT sector's 128 entries). Extra
// 8-bit text, when given, goes into the stream's first sector.
Bytes ole(const std::vector<std::string>& names, const std::string& text = "", size_t data_sectors = 2) {
    const size_t directory_sectors = (names.size() + 1 + 3) / 4;
    const size_t sectors = 1 + directory_sectors + data_sectors;
    Bytes f(512 * (1 + sectors), 0);
    const uint8_t magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(f.data(), magic, 8);
    put_le16(f, 24, 0x3E);
    put_le16(f, 26, 3);
    put_le16(f, 28, 0xFFFE);
    put_le16(f, 30, 9);
    put_le16(f, 32, 6);
    put_le32(f, 44, 1);     // FAT sectors
    put_le32(f, 48, 1);     // first directory sector
    put_le32(f, 56, 4096);  // mini stream cutoff
    put_le32(f, 60, 0xFFFFFFFE);
    put_le32(f, 68, 0xFFFFFFFE);
    put_le32(f, 72, 0);  // DIFAT sectors
    for (int k = 0; k < 109; ++k) put_le32(f, 76 + 4 * k, 0xFFFFFFFF);
    put_le32(f, 76, 0);  // the FAT is sector 0
    // FAT
    const size_t fat = 512;
    for (size_t k = 0; k < 128; ++k) put_le32(f, fat + 4 * k, 0xFFFFFFFF);
    put_le32(f, fat, 0xFFFFFFFD);
    for (size_t k = 0; k < directory_sectors; ++k)
        put_le32(f, fat + 4 * (1 + k), k + 1 < directory_sectors ? static_cast<uint32_t>(2 + k) : 0xFFFFFFFE);
    const size_t first_data = 1 + directory_sectors;
    for (size_t k = 0; k < data_sectors; ++k)
        put_le32(f, fat + 4 * (first_data + k),
                 k + 1 < data_sectors ? static_cast<uint32_t>(first_data + k + 1) : 0xFFFFFFFE);
    // Directory: the root, then the names.
    std::vector<std::string> all = {"Root Entry"};
    all.insert(all.end(), names.begin(), names.end());
    for (size_t e = 0; e < all.size(); ++e) {
        const size_t at = 512 * (2 + e / 4) + 128 * (e % 4);
        for (size_t c = 0; c < all[e].size(); ++c) f[at + 2 * c] = static_cast<uint8_t>(all[e][c]);
        put_le16(f, at + 64, static_cast<uint16_t>(2 * (all[e].size() + 1)));
        f[at + 66] = e == 0 ? 5 : 2;
        put_le32(f, at + 116, e == 0 ? 0xFFFFFFFE : static_cast<uint32_t>(first_data));
    }
    const size_t data = 512 * (1 + first_data);
    for (size_t k = 0; k < 512 * data_sectors; ++k) f[data + k] = static_cast<uint8_t>(0x30 + k % 7);
    std::memcpy(f.data() + data, text.data(), text.size());
    return f;
}

struct PeOptions {
    uint16_t characteristics = 0x0102;
    uint32_t certificate_offset = 0;
    uint32_t certificate_size = 0;
    uint32_t symbol_offset = 0;
    uint32_t symbols = 0;
};

// A PE32 image: MZ header, PE header at 0x80, two sections (0x200+0x400,
// 0x600+0x200), file content up to 0x800 (plus a certificate, if any).
Bytes pe(const PeOptions& o = {}) {
    const uint32_t end =
        std::max({0x800u, o.certificate_offset + o.certificate_size, o.symbol_offset + 18 * o.symbols});
    Bytes f(end, 0x90);
    std::memset(f.data(), 0, 0x200);
    f[0] = 'M', f[1] = 'Z';
    put_le16(f, 2, 0x90);
    put_le16(f, 4, 3);
    put_le16(f, 10, 0);
    put_le16(f, 12, 0xFFFF);
    put_le32(f, 60, 0x80);
    std::memcpy(f.data() + 0x80, "PE\0\0", 4);
    put_le16(f, 0x84, 0x14C);
    put_le16(f, 0x86, 2);
    put_le32(f, 0x8C, o.symbol_offset);
    put_le32(f, 0x90, o.symbols);
    put_le16(f, 0x94, 0xE0);
    put_le16(f, 0x96, o.characteristics);
    const size_t opt = 0x98;
    put_le16(f, opt, 0x10B);
    put_le32(f, opt + 92, 16);
    put_le32(f, opt + 96 + 4 * 8, o.certificate_offset);
    put_le32(f, opt + 96 + 4 * 8 + 4, o.certificate_size);
    const size_t sections = opt + 0xE0;
    std::memcpy(f.data() + sections, ".text", 5);
    put_le32(f, sections + 16, 0x400);
    put_le32(f, sections + 20, 0x200);
    std::memcpy(f.data() + sections + 40, ".data", 5);
    put_le32(f, sections + 40 + 16, 0x200);
    put_le32(f, sections + 40 + 20, 0x600);
    return f;
}

// A file in progress of the kind with `extension` (for the refusals).
struct InProgress {
    carve::Kind kind;
    carve::KindStat stat;
    carve::CarveFile file;
    explicit InProgress(const char* extension, const char* file_extension = nullptr) {
        kind = make_kind(extension, nullptr);
        stat = {0, &kind, 0};
        file = {};
        file.kind = &stat;
        file.extension = file_extension ? file_extension : extension;
        file.size = 8192;
        file.declared_size = 1;
    }
};

// ---- Accepted samples ---------------------------------------------------------

struct Case {
    const char* name;
    carve::HeaderTest* test;
    Bytes sample;
    const char* extension;
    bool exact;  // the kind finds the sample's end
};

std::vector<Case> accepted_cases() {
    using namespace carve;
    std::vector<Case> cases;

    // JPEG: ends at EOI, wherever it lies against block edges (EOI as the
    // last bytes of a block, FF as a block's last byte, deep in the file).
    for (size_t total : {512, 513, 600, 4097, 4098, 8193, 20000})
        cases.push_back({"jpeg", header_jpg, jpeg_of_size(total), "jpg", true});
    {
        // Progressive image: tables and a second scan after the first
        // scan's entropy data.
        Bytes j = jpeg_head();
        Bytes e = entropy(3000);
        j.insert(j.end(), e.begin(), e.end());
        Builder more;
        more.u8(0xFF).u8(0xC4).be16(20).u8(0x10).u8(0).u8(1).fill(14, 0).u8(0);
        more.u8(0xFF).u8(0xDA).be16(8).u8(1).u8(1).u8(0).u8(1).u8(0x3F).u8(0);
        more.bytes(entropy(2000)).u8(0xFF).u8(0xD9);
        j.insert(j.end(), more.d.begin(), more.d.end());
        cases.push_back({"jpeg progressive", header_jpg, j, "jpg", true});
    }
    {
        // An EXIF thumbnail whose SOI starts a block: inside the APP1
        // segment, it is data of this image.
        Builder b;
        b.u8(0xFF).u8(0xD8).u8(0xFF).u8(0xE1).be16(1000).text(std::string("Exif\0\0", 6));
        b.fill(512 - b.size(), 0x20).u8(0xFF).u8(0xD8).u8(0xFF).u8(0xDB);
        b.fill(4 + 1000 - b.size(), 0x20);
        Bytes rest = jpeg_of_size(3000);
        b.d.insert(b.d.end(), rest.begin() + 2, rest.end());
        cases.push_back({"jpeg thumbnail", header_jpg, b.d, "jpg", true});
    }

    for (size_t blocks : {0, 1, 3, 20}) cases.push_back({"gif", header_gif, gif(blocks), "gif", true});
    {
        Bytes g = gif(2);
        g[4] = '7';
        cases.push_back({"gif87a", header_gif, g, "gif", true});
    }

    cases.push_back({"png", header_png, png(), "png", true});
    cases.push_back({"png tiny", header_png, png(0x89, "PNG", "IHDR", 13, 0), "png", true});
    cases.push_back({"png big", header_png, png(0x89, "PNG", "IHDR", 13, 70000), "png", true});
    cases.push_back({"mng", header_png, png(0x8A, "MNG", "MHDR", 28, 5000, "MEND"), "mng", true});
    cases.push_back({"jng", header_png, png(0x8B, "JNG", "JHDR", 16, 700), "jng", true});

    {
        // Frame sync, MPEG-1 layer III 128 kbit/s 44.1 kHz (417 bytes, 418
        // padded), then an ID3v1 tag.
        Builder b;
        for (int k = 0; k < 12; ++k) frame(b, 0xFB, k % 3 ? 0x90 : 0x92, k % 3 ? 417 : 418);
        b.text("TAG").fill(125, 0x20);
        cases.push_back({"mp3 frames + TAG", header_mp3, b.d, "mp3", true});
    }
    {
        // ID3v2 tag, zero padding behind it, MPEG-2 layer III frames
        // (64 kbit/s 22.05 kHz: 208 bytes) and an APE tag.
        Builder b;
        b.text("ID3").u8(3).u8(0).u8(0).u8(0).u8(0).u8(1).u8(0x10);  // 144 bytes of tag
        b.fill(144, 0x41).fill(700, 0);
        for (int k = 0; k < 30; ++k) frame(b, 0xF3, 0x80, 208);
        b.text("APETAGEX").le32(2000).le32(40).le32(0).le32(0).fill(8, 0).fill(40, 0x42);
        cases.push_back({"mp3 id3 + padding + ape", header_mp3, b.d, "mp3", true});
    }
    {
        // ID3v2.4 with a footer, MPEG-1 layer II 192 kbit/s 48 kHz (576
        // bytes) and layer I 384 kbit/s 44.1 kHz (416 bytes), then a
        // Lyrics3 tag and an ID3v1 tag.
        Builder b;
        b.text("ID3").u8(4).u8(0).u8(0x10).u8(0).u8(0).u8(0).u8(20).fill(20, 0x41).text("3DI").fill(7, 0);
        for (int k = 0; k < 5; ++k) frame(b, 0xFD, 0xA4, 576);
        for (int k = 0; k < 5; ++k) frame(b, 0xFF, 0xC0, 416);
        b.text("LYRICSBEGIN").fill(900, 0x4D).text("000911LYRICS200");
        b.text("TAG").fill(125, 0x20);
        cases.push_back({"mp3 layers + lyrics", header_mp3, b.d, "mp3", true});
    }
    {
        // Frames followed directly by other data: the file ends after the
        // last frame.
        Builder b;
        for (int k = 0; k < 9; ++k) frame(b, 0xFB, 0x90, 417);
        cases.push_back({"mp3 bare", header_mp3, b.d, "mp3", true});
    }

    {
        Builder b;
        atom(b, "ftyp", text_bytes(std::string("qt  \0\0\0\0qt  ", 12)));
        atom(b, "wide", {});
        atom(b, "mdat", Bytes(9000, 0x33));
        atom(b, "moov", Bytes(600, 0x34));
        cases.push_back({"mov qt brand", header_mov, b.d, "mov", true});
    }
    {
        Builder b;
        atom(b, "ftyp", text_bytes(std::string("M4A \0\0\0\0M4A mp42isom", 20)));
        atom(b, "moov", Bytes(300, 0x34));
        b.be32(1).text("mdat").be64(16 + 5000).fill(5000, 0x35);
        atom(b, "free", Bytes(100, 0));
        cases.push_back({"mp4 M4A + large mdat", header_mov, b.d, "m4a", true});
    }
    {
        Builder b;
        atom(b, "ftyp", text_bytes(std::string("3gp4\0\0\0\0", 8)));
        atom(b, "mdat", Bytes(2000, 0x35));
        atom(b, "moov", Bytes(100, 0x34));  // a movie without it cannot play
        cases.push_back({"3gp", header_mov, b.d, "3gp", true});
    }
    {
        Builder b;
        b.be32(12).text("jP  ").be32(0x0D0A870A);
        atom(b, "ftyp", text_bytes(std::string("jp2 \0\0\0\0jp2 ", 12)));
        atom(b, "jp2h", Bytes(45, 0x36));
        atom(b, "jp2c", Bytes(3000, 0x37));
        cases.push_back({"jp2", header_mov, b.d, "jp2", true});
    }
    {
        Builder b;
        atom(b, "moov", Bytes(200, 0x34));
        atom(b, "mdat", Bytes(1000, 0x35));
        cases.push_back({"mov moov first", header_mov, b.d, "mov", true});
    }

    cases.push_back({"zip", header_zip,
                     zip({{"a.txt", Bytes(3000, 0x61)}, {"b/c.bin", Bytes(900, 0x62)}}, "made by hand"), "zip", true});
    {
        // A stored member whose content holds an end record that does not
        // close this archive.
        Bytes inner = zip({{"x", Bytes(10, 0x78)}});
        Bytes data(2000, 0x63);
        data.insert(data.begin() + 1000, inner.begin(), inner.end());
        cases.push_back({"zip with inner end record", header_zip, zip({{"inner.zip", data}}), "zip", true});
    }
    cases.push_back({"zip spanned marker", header_zip, zip({{"a", Bytes(700, 0x61)}}, "", true), "zip", true});
    cases.push_back(
        {"apk signing block", header_zip, zip({{"classes.dex", Bytes(900, 0x64)}}, "", false, 4096), "zip", true});
    auto odf = [](const char* type) {
        return zip({{"mimetype", text_bytes(type)}, {"content.xml", Bytes(800, 0x3C)}});
    };
    cases.push_back({"odt", header_zip, odf("application/vnd.oasis.opendocument.text"), "odt", true});
    cases.push_back({"ods", header_zip, odf("application/vnd.oasis.opendocument.spreadsheet"), "ods", true});
    cases.push_back({"odp", header_zip, odf("application/vnd.oasis.opendocument.presentation"), "odp", true});
    cases.push_back({"odg", header_zip, odf("application/vnd.oasis.opendocument.graphics"), "odg", true});
    cases.push_back({"sxc", header_zip, odf("application/vnd.sun.xml.calc"), "sxc", true});
    cases.push_back({"sxi", header_zip, odf("application/vnd.sun.xml.impress"), "sxi", true});
    cases.push_back({"sxw", header_zip, odf("application/vnd.sun.xml.writer"), "sxw", true});
    cases.push_back({"xrns", header_zip, zip({{"Song.xml", Bytes(100, 0x3C)}}), "xrns", true});
    const Bytes types(300, 0x3C);
    cases.push_back(
        {"docx", header_zip, zip({{"[Content_Types].xml", types}, {"word/document.xml", types}}), "docx", true});
    cases.push_back(
        {"xlsx", header_zip, zip({{"[Content_Types].xml", types}, {"xl/workbook.xml", types}}), "xlsx", true});
    // "xl/" only after the first 2000 bytes does not make a workbook.
    cases.push_back({"pptx", header_zip,
                     zip({{"[Content_Types].xml", Bytes(2100, 0x3C)}, {"xl/x.xml", types}, {"ppt/p.xml", types}}),
                     "pptx", true});
    cases.push_back({"docx by default", header_zip,
                     zip({{"[Content_Types].xml", Bytes(2100, 0x3C)}, {"xl/x.xml", types}}), "docx", true});

    auto riff = [](const char* form, size_t body, bool big_endian = false) {
        Builder b;
        b.text("RIFF");
        if (big_endian)
            b.be32(static_cast<uint32_t>(body + 4));
        else
            b.le32(static_cast<uint32_t>(body + 4));
        b.text(form).fill(body, 0x52);
        return b.d;
    };
    cases.push_back({"wav", header_riff, riff("WAVE", 5000), "wav", true});
    {
        Builder avi;  // its chunks are followed: one JUNK chunk fills it
        avi.text("RIFF").le32(604).text("AVI ").text("JUNK").le32(592).fill(592, 0x52);
        cases.push_back({"avi", header_riff, avi.d, "avi", true});
    }
    cases.push_back({"cdr", header_riff, riff("CDRA", 100), "cdr", true});
    cases.push_back({"mid", header_riff, riff("RMID", 100), "mid", true});
    {
        // Big-endian length counted from 12.
        Bytes n = riff("NUND", 1000, true);
        n.resize(n.size() + 4, 0x52);
        cases.push_back({"cpr", header_riff, n, "cpr", true});
    }
    cases.push_back({"webp as riff", header_riff, riff("WEBP", 300), "riff", true});

    {
        std::string head =
            "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Linearized 1 /L\r\n 6000 /H [ 700 120 ] /O 9 >>\n";
        Bytes p = text_bytes(head);
        p.resize(6000, 0x20);
        cases.push_back({"pdf linearized", header_pdf, p, "pdf", true});
    }
    {
        Bytes p = text_bytes("%PDF-1.4\n<< /Creator (Adobe Illustrator CS6) >>\n");
        p.resize(3000, 0x20);
        cases.push_back({"ai", header_pdf, p, "ai", false});
    }

    cases.push_back({"ole Word", header_doc, ole({"WordDocument", "1Table"}), "doc", true});
    cases.push_back({"ole Workbook", header_doc, ole({"Workbook", "\x05SummaryInformation"}), "xls", true});
    cases.push_back({"ole thumbnails", header_doc, ole({"1", "2", "Catalog"}), "db", true});
    // A directory that continues in a second sector, naming a presentation.
    cases.push_back(
        {"ole chained directory", header_doc, ole({"a", "b", "c", "d", "PowerPoint Document"}), "ppt", true});
    cases.push_back({"ole visio", header_doc, ole({"VisioDocument"}), "vsd", true});
    cases.push_back({"ole publisher", header_doc, ole({"CONTENTS"}, "Microsoft Publisher 98"), "pub", true});
    cases.push_back({"ole works", header_doc, ole({"CONTENTS"}), "wps", true});
    cases.push_back({"ole staroffice calc", header_doc, ole({"SfxDocumentInfo"}, "StarCalc 5.0"), "sdc", true});
    cases.push_back({"ole text search", header_doc, ole({"Stream"}, "Microsoft Works Database"), "wdb", true});
    cases.push_back({"ole big", header_doc, ole({"WordDocument"}, "", 100), "doc", true});

    cases.push_back({"exe", header_exe, pe(), "exe", true});
    {
        PeOptions o;
        o.characteristics = 0x2102;
        cases.push_back({"dll", header_exe, pe(o), "dll", true});
    }
    {
        PeOptions o;
        o.certificate_offset = 0x800;
        o.certificate_size = 0x1234;
        cases.push_back({"signed exe", header_exe, pe(o), "exe", true});
    }
    {
        PeOptions o;
        o.symbol_offset = 0x800;
        o.symbols = 100;
        cases.push_back({"exe with symbols", header_exe, pe(o), "exe", true});
    }
    {
        // DOS stub of 2 pages with 0x30 bytes in the last, then a COFF image.
        Bytes d(1500, 0x90);
        std::memset(d.data(), 0, 64);
        d[0] = 'M', d[1] = 'Z';
        put_le16(d, 2, 0x30);
        put_le16(d, 4, 2);
        put_le16(d, 12, 0xFFFF);
        d[512 + 0x30] = 0x4C;
        d[512 + 0x31] = 0x01;
        cases.push_back({"coff exe", header_exe, d, "exe", false});
    }

    cases.push_back({"tar", header_tar,
                     tar({{"dir/", 0, '5'}, {"dir/a.txt", 700, '0'}, {"dir/b", 512, '0'}, {"link", 0, '2'}}), "tar",
                     true});
    cases.push_back({"tar gnu", header_tar, tar({{"x", 30000, '0'}}, 10240, true), "tar", true});
    cases.push_back({"tar record-sized", header_tar, tar({{"x", 10240 - 512 - 1024, '0'}}, 0), "tar", true});
    return cases;
}

const uint32_t kBlocks[] = {512, 1024, 4096};

TEST(CarveKindsMain, SamplesAreAcceptedAndEndExactly) {
    for (const auto& c : accepted_cases()) {
        const carve::Kind kind = make_kind("main", c.test);
        const Bytes input = with_filler(c.sample);
        for (uint32_t block : kBlocks) {
            SCOPED_TRACE(std::string(c.name) + " block " + std::to_string(block));
            const auto out = carve_alone(kind, input, block);
            ASSERT_TRUE(out.accepted);
            EXPECT_EQ(out.extension, c.extension);
            if (c.exact) {
                EXPECT_TRUE(out.ended_by_test);
                EXPECT_EQ(out.size, c.sample.size());
                // Ended with the block that holds the last byte.
                EXPECT_EQ(out.file.size, (c.sample.size() + block - 1) / block * block);
            } else {
                EXPECT_FALSE(out.ended_by_test);
                EXPECT_EQ(out.size, input.size() / block * block + (input.size() % block ? block : 0));
            }
        }
    }
}

// A PDF that is not linearized ends after its last "%%EOF" line, however
// the blocks cut it: here an incremental update follows the first end, and
// the second marker's "\r\n" may fall into the next block.
TEST(CarveKindsMain, PdfEndsAfterItsLastEndMarker) {
    for (uint32_t block : kBlocks) {
        // The second marker starts at first_body + 33: these put its "\r\n",
        // its end and the marker itself across a 1024- or 4096-byte boundary.
        for (size_t first_body : {900, 985, 986, 988, 4057, 4058, 4060}) {
            Bytes p = text_bytes("%PDF-1.7\n1 0 obj << /Type /Catalog >> endobj\n");
            p.resize(first_body, 0x20);
            for (const char* part : {"\n%%EOF\n", "2 0 obj << >> endobj\nxref\n", "%%EOF\r\n"}) {
                p.insert(p.end(), part, part + std::strlen(part));
            }
            SCOPED_TRACE("block " + std::to_string(block) + ", first body " + std::to_string(first_body));
            const auto out = carve_alone(make_kind("main", carve::header_pdf), with_filler(p), block);
            ASSERT_TRUE(out.accepted);
            EXPECT_EQ(out.size, p.size());
        }
    }
}

// A linearized PDF ends at the length it gives (/L), unless an incremental
// update was appended there: then at the update's "%%EOF" line.
TEST(CarveKindsMain, LinearizedPdfKeepsAnAppendedUpdate) {
    const std::string head =
        "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Linearized 1 /L 6000 /H [ 700 120 ] /O 9 >>\nendobj\n";
    Bytes linearized = text_bytes(head);
    linearized.resize(6000 - 7, 0x20);
    for (const char c : std::string("%%EOF\r\n")) linearized.push_back(static_cast<uint8_t>(c));
    Bytes updated = linearized;
    for (const char c : std::string("9 0 obj\n<< /Annots [] >>\nendobj\nxref\n9 1\ntrailer\n<< >>\n%%EOF\n")) {
        updated.push_back(static_cast<uint8_t>(c));
    }
    for (uint32_t block : kBlocks) {
        SCOPED_TRACE("block " + std::to_string(block));
        const auto alone = carve_alone(make_kind("main", carve::header_pdf), with_filler(linearized), block);
        EXPECT_TRUE(alone.ended_by_test);
        EXPECT_EQ(alone.size, 6000u);
        const auto out = carve_alone(make_kind("main", carve::header_pdf), with_filler(updated), block);
        EXPECT_EQ(out.size, updated.size());
    }
}

// ---- Refused headers ------------------------------------------------------------

struct Refusal {
    const char* name;
    carve::HeaderTest* test;
    Bytes sample;
};

std::vector<Refusal> refusals() {
    using namespace carve;
    std::vector<Refusal> r;
    auto changed = [](Bytes b, size_t at, std::initializer_list<uint8_t> v) {
        std::copy(v.begin(), v.end(), b.begin() + static_cast<ptrdiff_t>(at));
        return b;
    };

    Bytes fat(64, ' ');
    fat[0] = '.';
    fat[32] = '.';
    fat[33] = '.';
    r.push_back({"fat subdir without ..", header_fat_subdir, changed(fat, 33, {' '})});
    r.push_back({"cue sheet FILE", header_ntfs,
                 text_bytes("FILE \"track01.wav\" WAVE\r\n  TRACK 01 AUDIO\r\n" + std::string(40, ' '))});

    const Bytes t = tar({{"a", 10, '0'}});
    r.push_back({"tar bad checksum", header_tar, changed(t, 0, {'b'})});
    r.push_back({"tar bad magic", header_tar, changed(t, 257, {'U'})});

    const Bytes j = jpeg_of_size(600);
    r.push_back({"jpeg without third FF", header_jpg, changed(j, 2, {0x00})});
    r.push_back({"jpeg marker walk off track", header_jpg, changed(j, 20, {0x12})});

    r.push_back({"gif88a", header_gif, changed(gif(1), 4, {'8'})});
    r.push_back({"png without IHDR", header_png, changed(png(), 12, {'X'})});
    r.push_back({"png broken signature", header_png, changed(png(), 5, {0x00})});
    r.push_back({"jng with PNG header", header_png, changed(png(0x8B, "JNG", "IHDR", 13, 10), 0, {0x8B})});

    Builder frames;
    for (int k = 0; k < 6; ++k) frame(frames, 0xFB, 0x90, 417);
    r.push_back({"mp3 layer I sync", header_mp3, changed(frames.d, 1, {0xFF})});
    r.push_back({"mp3 single frame", header_mp3, changed(frames.d, 417, {0x00})});
    r.push_back({"mp3 free bitrate", header_mp3, changed(frames.d, 2, {0x00})});
    r.push_back(
        {"id3 version 5", header_mp3, text_bytes(std::string("ID3\x05\0\0\0\0\x01\0", 10) + std::string(30, 'x'))});
    r.push_back({"id3 size not syncsafe", header_mp3,
                 text_bytes(std::string("ID3\x03\0\0\0\0\x81\0", 10) + std::string(30, 'x'))});

    Builder small;
    small.be32(4).text("ftyp").fill(100, 0);
    r.push_back({"atom shorter than its header", header_mov, small.d});
    Builder wide;
    atom(wide, "wide", Bytes(300, 0));
    atom(wide, "mdat", Bytes(10, 0));
    r.push_back({"wide atom too big", header_mov, wide.d});
    Builder moov;
    moov.be32(0x1000001).text("moov").fill(100, 0);
    r.push_back({"moov too big", header_mov, moov.d});
    Builder undecided;
    atom(undecided, "free", Bytes(100, 0));
    atom(undecided, "skip", Bytes(100, 0));
    r.push_back({"no deciding atom", header_mov, undecided.d});

    r.push_back({"zip central header", header_zip, changed(zip({{"a", Bytes(10, 1)}}), 2, {1, 2})});
    r.push_back({"riff binary form", header_riff,
                 text_bytes(std::string("RIFF\x10\0\0\0\x01\x02\x03\x04", 12) + std::string(20, 'x'))});
    r.push_back({"pdf 2.0 signature", header_pdf, text_bytes("%PDF-2.0\n" + std::string(50, ' '))});

    const Bytes o = ole({"WordDocument"});
    r.push_back({"ole 4096-byte sectors", header_doc, changed(o, 30, {12})});
    r.push_back({"ole mini sectors", header_doc, changed(o, 32, {7})});
    r.push_back({"ole no FAT", header_doc, changed(o, 44, {0})});
    r.push_back({"ole reserved field", header_doc, changed(o, 36, {1})});
    r.push_back({"ole too many DIFAT sectors", header_doc, changed(o, 72, {51})});

    const Bytes e = pe();
    r.push_back({"exe neither image nor dll", header_exe, changed(e, 0x96, {0x00, 0x01})});
    r.push_back({"exe last page too long", header_exe, changed(e, 2, {0x01, 0x02})});
    r.push_back({"exe no pages", header_exe, changed(e, 4, {0, 0})});
    r.push_back({"exe max below min alloc", header_exe, changed(e, 10, {0x10, 0, 0x0F, 0})});
    r.push_back({"dos exe without COFF", header_exe, changed(e, 60, {0, 0, 0, 0})});
    return r;
}

TEST(CarveKindsMain, NearMissesAreRefused) {
    for (const auto& c : refusals()) {
        SCOPED_TRACE(c.name);
        const carve::Kind kind = make_kind("main", c.test);
        EXPECT_FALSE(carve_alone(kind, with_filler(c.sample)).accepted);
    }
}

// ---- Behaviour of single kinds ----------------------------------------------------

TEST(CarveKindsMain, StructureMarkers) {
    Bytes fat(64, ' ');
    fat[0] = '.';
    fat[32] = '.';
    fat[33] = '.';
    const carve::Kind subdir = make_kind("", carve::header_fat_subdir);
    const auto a = carve_alone(subdir, fat);
    EXPECT_TRUE(a.accepted);
    EXPECT_EQ(a.extension, "");

    // An MFT record header (1024 bytes, fix-ups at 0x30, attributes at 0x38).
    Bytes mft(1024, 0);
    std::memcpy(mft.data(), "FILE", 4);
    put_le16(mft, 4, 0x30);
    put_le16(mft, 6, 3);
    put_le16(mft, 20, 0x38);
    put_le32(mft, 24, 0x1A0);
    put_le32(mft, 28, 1024);
    const carve::Kind ntfs = make_kind("NTFS", carve::header_ntfs);
    const auto n = carve_alone(ntfs, mft);
    EXPECT_TRUE(n.accepted);
    EXPECT_EQ(n.extension, "NTFS");
}

TEST(CarveKindsMain, JpegStopsWithoutExactEnd) {
    const carve::Kind kind = make_kind("jpg", carve::header_jpg);
    struct Damage {
        const char* name;
        Bytes sample;
        bool error_offset;
    };
    std::vector<Damage> cases;
    {
        // A Huffman table with 256 codes fails the table check.
        Bytes j = jpeg_head(0xFF);
        Bytes e = entropy(3000);
        j.insert(j.end(), e.begin(), e.end());
        cases.push_back({"bad DHT counts", j, false});
        Bytes k = jpeg_head(0, 0x05);
        k.insert(k.end(), e.begin(), e.end());
        cases.push_back({"bad DHT table id", k, false});
    }
    {
        // An FF in the entropy data followed by a byte that is no marker.
        Bytes j = jpeg_of_size(3000);
        j[1550] = 0xFF;
        j[1551] = 0x12;
        cases.push_back({"FF 12 in entropy data", j, true});
        // A comment marker in the entropy data (as foreign bytes may hold)
        // whose segment is followed by no marker.
        Bytes k = jpeg_of_size(3000);
        const uint8_t comment[] = {0xFF, 0xFE, 0x00, 0x10};
        std::copy(comment, comment + 4, k.begin() + 1550);
        k[1550 + 2 + 16] = 0x12;
        cases.push_back({"marker between scans, then no marker", k, true});
    }
    {
        // A new image at a block start where this one expects a marker.
        Builder b;
        b.u8(0xFF).u8(0xD8).u8(0xFF).u8(0xE1).be16(510 - 4 + 2).fill(506, 0x20);
        Bytes next = jpeg_of_size(2000);
        b.bytes(next);
        cases.push_back({"SOI where a marker is due", b.d, false});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = carve_alone(kind, with_filler(c.sample), 512);
        ASSERT_TRUE(out.accepted);
        EXPECT_TRUE(out.ended_by_test);
        EXPECT_LT(out.size, c.sample.size());
        // Entropy data that fails breaks the image at the failure (no
        // cluster boundary lies before it here): kept up to it, marked broken.
        const uint64_t kept = c.error_offset ? 1550u : 0u;
        EXPECT_EQ(out.file.data_end, kept);
        EXPECT_EQ(out.file.broken_at, kept);
        if (c.error_offset) {
            EXPECT_EQ(out.file.error_offset, 1550u);
        }
    }
}

TEST(CarveKindsMain, JpegHeaderFacts) {
    const carve::Kind kind = make_kind("jpg", carve::header_jpg);
    // Minimum size: the offset of the first marker after the tables, but
    // at least 288.
    Builder big;
    big.u8(0xFF).u8(0xD8).u8(0xFF).u8(0xFE).be16(998).fill(996, 'c');
    Bytes rest = jpeg_of_size(2000);
    big.d.insert(big.d.end(), rest.begin() + 2, rest.end());
    EXPECT_EQ(carve_alone(kind, big.d).file.min_size, 1002u + 18 + 69);
    EXPECT_EQ(carve_alone(kind, jpeg_of_size(600)).file.min_size, 288u);

    // The EXIF date (DateTimeOriginal) goes to the time field.
    Builder exif;
    exif.u8(0xFF).u8(0xD8).u8(0xFF).u8(0xE1).be16(0);
    const size_t tiff = exif.size() + 6;
    exif.text(std::string("Exif\0\0", 6)).text("II*").u8(0).le32(8);
    exif.le16(1).le16(0x8769).le16(4).le32(1).le32(26).le32(0);   // IFD0 -> EXIF IFD at 26
    exif.le16(1).le16(0x9003).le16(2).le32(20).le32(44).le32(0);  // DateTimeOriginal at 44
    exif.text(std::string("2021:03:04 05:06:07\0", 20));
    const size_t app1 = exif.size() - 4;
    exif.d[4] = static_cast<uint8_t>(app1 >> 8);
    exif.d[5] = static_cast<uint8_t>(app1);
    ASSERT_EQ(exif.size() - tiff, 64u);
    rest = jpeg_of_size(1000);
    exif.d.insert(exif.d.end(), rest.begin() + 2, rest.end());
    EXPECT_EQ(carve_alone(kind, exif.d).file.time, 1614834367u);

    // Refused inside an InDesign file, and an AVI frame inside a RIFF file.
    InProgress indd("indd");
    EXPECT_FALSE(carve_alone(kind, jpeg_of_size(600), 512, &indd.file).accepted);
    Builder avi;
    avi.u8(0xFF).u8(0xD8).u8(0xFF).u8(0xE0).be16(16).text("AVI1").fill(10, 0);
    const Bytes image = jpeg_of_size(600);
    avi.bytes(Bytes(image.begin() + 20, image.end()));
    InProgress riff("riff");
    EXPECT_FALSE(carve_alone(kind, avi.d, 512, &riff.file).accepted);
    EXPECT_TRUE(carve_alone(kind, avi.d, 512).accepted);
    EXPECT_TRUE(carve_alone(kind, jpeg_of_size(600), 512, &riff.file).accepted);
}

TEST(CarveKindsMain, GifWithUnknownBlockNeverEndsByItself) {
    const carve::Kind kind = make_kind("gif", carve::header_gif);
    const Bytes input = with_filler(gif(3, 'X'));
    for (uint32_t block : kBlocks) {
        const auto out = carve_alone(kind, input, block);
        ASSERT_TRUE(out.accepted);
        EXPECT_FALSE(out.ended_by_test);
        EXPECT_EQ(out.file.data_end, 0u);
    }
    const carve::Kind capped = make_kind("gif", carve::header_gif, 4096);
    EXPECT_EQ(carve_alone(capped, input, 512).size, 4096u);
}

TEST(CarveKindsMain, DamagedStructuresEndAfterTheLastGoodRecord) {
    struct Cut {
        const char* name;
        carve::HeaderTest* test;
        Bytes sample;
        size_t end;
    };
    std::vector<Cut> cases;
    {
        Bytes p = png();
        const size_t idat = 8 + 25;
        p[idat + 4] = '#';  // chunk type that is no chunk type
        cases.push_back({"png bad chunk", carve::header_png, p, idat});
    }
    {
        // A member header with a bad checksum after the first member.
        Bytes t = tar({{"a", 600, '0'}, {"b", 10, '0'}});
        t[1536] ^= 1;
        cases.push_back({"tar bad second header", carve::header_tar, t, 1536});
        // Zero padding up to the record boundary is only taken while it is
        // zero.
        Bytes u = tar({{"a", 600, '0'}});
        u[5000] = 7;
        cases.push_back({"tar dirty padding", carve::header_tar, u, 1536 + 1024});
    }
    {
        Builder b;
        atom(b, "ftyp", text_bytes("isom"));
        atom(b, "moov", Bytes(100, 1));
        const size_t end = b.size();
        atom(b, "mdat", Bytes(10, 1));
        b.d[end + 4] = 'X';
        cases.push_back({"mov unknown atom", carve::header_mov, b.d, end});
    }
    {
        Builder b;
        for (int k = 0; k < 6; ++k) frame(b, 0xFB, 0x90, 417);
        const size_t end = b.size();
        b.fill(300, 0);  // zero slack, then other data
        b.text("other data");
        cases.push_back({"mp3 zeros then other data", carve::header_mp3, b.d, end});
        // Behind the zeros the next encoder's stream opens with its Info frame.
        Builder next = b;
        next.d.resize(end + 300);
        frame(next, 0xFB, 0x90, 417);
        std::memcpy(next.d.data() + end + 300 + 36, "Info", 4);
        for (int k = 0; k < 5; ++k) frame(next, 0xFB, 0x90, 417);
        cases.push_back({"mp3 zeros then another stream", carve::header_mp3, next.d, end});
    }
    for (const auto& c : cases) {
        const carve::Kind kind = make_kind("main", c.test);
        for (uint32_t block : kBlocks) {
            SCOPED_TRACE(std::string(c.name) + " block " + std::to_string(block));
            const auto out = carve_alone(kind, with_filler(c.sample), block);
            ASSERT_TRUE(out.accepted);
            EXPECT_TRUE(out.ended_by_test);
            EXPECT_EQ(out.size, c.end);
        }
    }
}

TEST(CarveKindsMain, RefusalsByTheFileInProgress) {
    using namespace carve;
    Builder frames;
    for (int k = 0; k < 6; ++k) frame(frames, 0xFB, 0x90, 417);
    const Kind mp3 = make_kind("mp3", header_mp3);
    InProgress in_mp3("mp3"), in_mkv("mkv"), in_jpg("jpg");
    EXPECT_FALSE(carve_alone(mp3, frames.d, 512, &in_mp3.file).accepted);
    EXPECT_FALSE(carve_alone(mp3, frames.d, 512, &in_mkv.file).accepted);
    EXPECT_TRUE(carve_alone(mp3, frames.d, 512, &in_jpg.file).accepted);
    // A stream waiting behind zeros yields to frames that open a new one.
    Builder opening = frames;
    std::memcpy(opening.d.data() + 36, "Xing", 4);
    in_mp3.file.state[0] = 4000;
    in_mp3.file.declared_size = 8192;
    EXPECT_TRUE(carve_alone(mp3, opening.d, 512, &in_mp3.file).accepted);
    EXPECT_FALSE(carve_alone(mp3, frames.d, 512, &in_mp3.file).accepted);

    // PNG previews inside solid-modelling OLE documents.
    const Kind pngk = make_kind("png", header_png);
    InProgress sldprt("doc", "sldprt"), sld("doc", "sld"), word("doc", "doc");
    EXPECT_FALSE(carve_alone(pngk, png(), 512, &sldprt.file).accepted);
    EXPECT_FALSE(carve_alone(pngk, png(), 512, &sld.file).accepted);
    EXPECT_TRUE(carve_alone(pngk, png(), 512, &word.file).accepted);

    // An atom where the movie in progress expects its next one.
    Builder movie;
    atom(movie, "mdat", Bytes(100, 1));
    const Kind mov = make_kind("mov", header_mov);
    InProgress in_mov("mov");
    in_mov.file.declared_size = in_mov.file.size;
    EXPECT_FALSE(carve_alone(mov, movie.d, 512, &in_mov.file).accepted);
    in_mov.file.declared_size = in_mov.file.size + 512;
    EXPECT_TRUE(carve_alone(mov, movie.d, 512, &in_mov.file).accepted);

    // Member headers of a ZIP archive whose end is not yet met.
    const Kind zipk = make_kind("zip", header_zip);
    InProgress in_zip("zip", "docx");
    EXPECT_FALSE(carve_alone(zipk, zip({{"a", Bytes(10, 1)}}), 512, &in_zip.file).accepted);

    // The next member header of the tar archive in progress.
    const Kind tark = make_kind("tar", header_tar);
    const Bytes t = tar({{"a", 10, '0'}});
    InProgress in_tar("tar");
    in_tar.file.declared_size = in_tar.file.size;
    EXPECT_FALSE(carve_alone(tark, t, 512, &in_tar.file).accepted);
    in_tar.file.declared_size = in_tar.file.size + 1024;
    EXPECT_TRUE(carve_alone(tark, t, 512, &in_tar.file).accepted);
}

TEST(CarveKindsMain, TarContinuationCheckReadsOnlyItsBlock) {
    // The loop asks whether the 512 bytes before the current block are a
    // tar header; nothing behind them is read (ASan checks the bounds).
    const Bytes h = tar_header("dir/file.txt", 100);
    carve::CarveFile none = {}, found = {};
    auto exact = std::make_unique<uint8_t[]>(512);
    std::memcpy(exact.get(), h.data(), 512);
    EXPECT_EQ(carve::header_tar(exact.get(), 512, 0, &none, &found), 1);
    exact[300] ^= 0x40;
    EXPECT_EQ(carve::header_tar(exact.get(), 512, 0, &none, &found), 0);
}

// A FAT that does not hold together where the header says gives no size:
// the document was cut (or damaged) before it, and keeps its header, broken.
TEST(CarveKindsMain, OleSizeOnlyFromAReliableFat) {
    const carve::Kind kind = make_kind("doc", carve::header_doc);
    Bytes unmarked = ole({"WordDocument"});
    put_le32(unmarked, 512, 0xFFFFFFFF);  // the FAT sector is not marked as one
    Bytes beyond = ole({"WordDocument"});
    put_le32(beyond, 512 + 4 * 3, 5000);  // a chain link beyond the FAT's reach
    for (const Bytes& o : {unmarked, beyond}) {
        const auto out = carve_alone(kind, with_filler(o));
        ASSERT_TRUE(out.accepted);
        EXPECT_TRUE(out.ended_by_test);
        EXPECT_EQ(out.file.broken_at, 512u);
        EXPECT_EQ(out.size, 512u);
    }
}

}  // namespace
