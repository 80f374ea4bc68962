// Tests of the gzip, bzip2 and ar kinds: the compressed samples are made by
// zlib and libbz2 here, the archives laid out as GNU ar writes them. Whole
// files must end exactly where their last stream or member does, cut or
// damaged copies must never get an end past what is there or one that is
// not the end of a whole stream or member.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "carve_harness.h"
#include "carve_loop.h"
#include "kinds_other.h"
#include "signature_index.h"

namespace {

using Bytes = std::vector<uint8_t>;
using carve_test::carve_alone;
using carve_test::make_kind;

// Text of `size` bytes from a small vocabulary: compresses to a few tenths
// of that, so the streams span many blocks.
Bytes words(size_t size, unsigned seed) {
    static const char* const kWords[] = {"block ", "stream ", "member ", "carve ", "disk ", "sector ",
                                         "file\n", "deep ",   "scan ",   "end ",   "gap ",  "42 "};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size) text += kWords[random() % std::size(kWords)];
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// One gzip member with a file name and, when `comment` is not empty, a comment.
Bytes gzip_member(const Bytes& content, const std::string& comment = "") {
    z_stream s = {};
    EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    char name[] = "sample.txt";
    std::string comment_text = comment;
    gz_header header = {};
    header.name = reinterpret_cast<Bytef*>(name);
    header.comment = comment.empty() ? Z_NULL : reinterpret_cast<Bytef*>(comment_text.data());
    header.os = 3;
    EXPECT_EQ(deflateSetHeader(&s, &header), Z_OK);
    Bytes out(deflateBound(&s, content.size()) + 64 + comment.size());
    s.next_in = const_cast<Bytef*>(content.data());
    s.avail_in = static_cast<uInt>(content.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// A member padded by its comment to a multiple of `multiple` bytes.
Bytes gzip_member_of_multiple(const Bytes& content, size_t multiple) {
    const size_t bare = gzip_member(content, "").size();
    // A comment of n characters adds n + 1 bytes (its terminating zero).
    const size_t pad = (multiple - bare % multiple) % multiple;
    if (pad == 0) return gzip_member(content, "");
    const size_t extra = pad == 1 ? multiple : pad;  // one byte is too few for a comment
    return gzip_member(content, std::string(extra - 1, 'c'));
}

Bytes bzip2_stream(const Bytes& content, int level) {
    Bytes out(content.size() + content.size() / 100 + 700);
    unsigned length = static_cast<unsigned>(out.size());
    char none = 0;  // libbz2 takes no null input, even of no bytes
    char* in = content.empty() ? &none : const_cast<char*>(reinterpret_cast<const char*>(content.data()));
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &length, in,
                                       static_cast<unsigned>(content.size()), level, 0, 0),
              BZ_OK);
    out.resize(length);
    return out;
}

// ar: "!<arch>\n", a GNU long-name table (blank number fields), members
// padded with '\n' to even lengths. `ends` gets the end of every member.
struct ArMember {
    std::string name;  // 16 characters at most, as written in the header
    Bytes data;
};

void ar_field(std::string& header, const std::string& value, size_t width) {
    header += value + std::string(width - value.size(), ' ');
}

Bytes ar_archive(const std::vector<ArMember>& members, std::vector<uint64_t>& ends) {
    std::string out = "!<arch>\n";
    for (const ArMember& m : members) {
        const bool table = m.name == "//";
        std::string header;
        ar_field(header, m.name, 16);
        ar_field(header, table ? "" : "1700000000", 12);
        ar_field(header, table ? "" : "0", 6);
        ar_field(header, table ? "" : "0", 6);
        ar_field(header, table ? "" : "100644", 8);
        ar_field(header, std::to_string(m.data.size()), 10);
        header += "`\n";
        out += header;
        out.append(m.data.begin(), m.data.end());
        if (m.data.size() % 2 != 0) out += '\n';
        ends.push_back(out.size());
    }
    return Bytes(out.begin(), out.end());
}

struct Case {
    const char* name;
    const carve::Kind* kind;
    Bytes sample;
    std::vector<uint64_t> ends;  // where each stream or member ends; the last is the file's end
};

const carve::Kind kGz = make_kind("gz", carve::header_gz);
const carve::Kind kBz2 = make_kind("bz2", carve::header_bz2);
const carve::Kind kAr = make_kind("a", carve::header_ar);

// Appends `piece` to the case's sample and records where it ends.
void add(Case& c, const Bytes& piece) {
    append(c.sample, piece);
    c.ends.push_back(c.sample.size());
}

std::vector<Case> cases() {
    std::vector<Case> all;
    Case gz{"gzip", &kGz, {}, {}};
    add(gz, gzip_member(words(60000, 1)));
    all.push_back(gz);

    // The first member ends on a 4096-byte boundary: the second starts a block.
    Case members{"gzip members", &kGz, {}, {}};
    add(members, gzip_member_of_multiple(words(50000, 2), 4096));
    add(members, gzip_member(words(3000, 3), "second"));
    add(members, gzip_member(words(30000, 4)));
    all.push_back(members);

    Case bz2{"bzip2 of three blocks", &kBz2, {}, {}};
    add(bz2, bzip2_stream(words(250000, 5), 1));
    all.push_back(bz2);

    // As cat and parallel compressors make them, an empty stream among them.
    Case streams{"bzip2 streams", &kBz2, {}, {}};
    add(streams, bzip2_stream(words(40000, 6), 9));
    add(streams, bzip2_stream({}, 9));
    add(streams, bzip2_stream(words(70000, 7), 2));
    all.push_back(streams);

    Case ar{"ar, odd last member", &kAr, {}, {}};
    ar.sample = ar_archive({{"//", {'a', 'n', '_', 'o', 'b', 'j', 'e', 'c', 't', '_', 'w', 'i', 't',
                                    'h', '_', 'a', '_', 'l', 'o', 'n', 'g', '.', 'o', '/', '\n'}},
                            {"/0", words(1201, 8)},
                            {"b.o/", words(700, 9)},
                            {"c.o/", words(3333, 10)}},
                           ar.ends);
    all.push_back(ar);

    Case deb{"debian package layout", &kAr, {}, {}};
    deb.sample = ar_archive({{"debian-binary", {'2', '.', '0', '\n'}},
                             {"control.tar.gz", gzip_member(words(900, 11))},
                             {"data.tar.xz", words(9000, 12)}},
                            deb.ends);
    all.push_back(deb);
    return all;
}

// Bytes behind a sample that start nothing of the three kinds.
Bytes with_tail(const Bytes& sample) {
    Bytes out = sample;
    std::mt19937 random(99);
    for (int i = 0; i < 3 * 4096 + 77; ++i) out.push_back(static_cast<uint8_t>(random()));
    out[sample.size()] = 'x';
    return out;
}

// An end of a stream or member; for ar also the end of an odd member whose
// '\n' pad is missing from the copy.
bool is_listed_end(const Case& c, uint64_t end) {
    auto listed = [&c](uint64_t at) { return std::find(c.ends.begin(), c.ends.end(), at) != c.ends.end(); };
    return listed(end) || (c.kind == &kAr && listed(end + 1) && c.sample[end] == '\n');
}

TEST(CarveKindsCompressed, WholeFilesEndAfterTheirLastStreamOrMember) {
    for (const Case& c : cases()) {
        const Bytes input = with_tail(c.sample);
        for (uint32_t block : {512u, 4096u}) {
            SCOPED_TRACE(std::string(c.name) + " block " + std::to_string(block));
            const auto out = carve_alone(*c.kind, input, block);
            ASSERT_TRUE(out.accepted);
            EXPECT_EQ(out.extension, c.name == std::string("debian package layout") ? "deb" : c.kind->extension);
            EXPECT_TRUE(out.ended_by_test);
            EXPECT_EQ(out.size, c.sample.size());
            EXPECT_EQ(out.file.size, (c.sample.size() + block - 1) / block * block);
            EXPECT_EQ(out.file.decoder, nullptr);
        }
    }
}

// Cut copies end at most at the last whole stream or member they hold, damaged
// ones at the last stream or member before the damage; never past the bytes
// given, never at a place that is no end.
TEST(CarveKindsCompressed, CutOrDamagedCopiesGetNoWrongEnd) {
    for (const Case& c : cases()) {
        const size_t size = c.sample.size();
        std::vector<size_t> cuts = {10, size / 3, size / 2, size - 1};
        for (uint64_t end : c.ends)
            if (end < size) cuts.push_back(end), cuts.push_back(end + 5);
        for (size_t cut : cuts) {
            SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
            // The byte after the cut differs from the file's, zeros follow.
            Bytes cut_copy(c.sample.begin(), c.sample.begin() + cut + 1);
            cut_copy[cut] ^= 0xFF;
            const auto out = carve_alone(*c.kind, cut_copy, 512);
            ASSERT_TRUE(out.accepted);
            EXPECT_LE(out.size, (cut + 1 + 511) / 512 * 512);
            if (out.file.data_end == 0) continue;
            EXPECT_TRUE(is_listed_end(c, out.file.data_end)) << out.file.data_end;
            // A stream ends only once all of it decoded; an ar member header
            // vouches for the data behind it, which the cut lost.
            EXPECT_LE(out.file.data_end, c.kind == &kAr ? size : cut);
        }
        // One byte changed in the middle of the file, and in the last stream or member.
        for (size_t at : {size / 2, c.ends.size() > 1 ? c.ends[c.ends.size() - 2] + 70 : size - 30}) {
            SCOPED_TRACE(std::string(c.name) + " damaged at " + std::to_string(at));
            Bytes damaged = with_tail(c.sample);
            damaged[at] ^= 0x10;
            const auto out = carve_alone(*c.kind, damaged, 512);
            ASSERT_TRUE(out.accepted);
            if (out.file.data_end == 0) continue;
            EXPECT_TRUE(is_listed_end(c, out.file.data_end)) << out.file.data_end;
            // Compressed data carries CRCs: damage inside a stream is seen.
            if (c.kind != &kAr) {
                EXPECT_LE(out.file.data_end, at);
            }
        }
    }
}

TEST(CarveKindsCompressed, DamagedArchiveEndsAfterTheLastGoodMember) {
    const Case deb = cases().back();
    Bytes damaged = with_tail(deb.sample);
    // The third member's header loses its closing "`\n".
    damaged[deb.ends[1] + 58] = 'x';
    const auto out = carve_alone(kAr, damaged, 512);
    EXPECT_TRUE(out.ended_by_test);
    EXPECT_EQ(out.size, deb.ends[1]);

    // An archive whose first member header is no header runs on as before.
    Bytes bare = with_tail(Bytes{'!', '<', 'a', 'r', 'c', 'h', '>', '\n'});
    const auto plain = carve_alone(kAr, bare, 512);
    EXPECT_TRUE(plain.accepted);
    EXPECT_FALSE(plain.ended_by_test);
}

// ---- Through the carving loop with the real kind table --------------------------

class MemorySource : public carve::ByteSource {
public:
    explicit MemorySource(const Bytes& bytes) : bytes_(bytes) {}
    size_t read(uint64_t offset, uint8_t* buffer, size_t length) override {
        if (offset >= bytes_.size()) return 0;
        length = std::min<size_t>(length, bytes_.size() - offset);
        std::memcpy(buffer, bytes_.data() + offset, length);
        return length;
    }

private:
    const Bytes& bytes_;
};

struct Found {
    std::string extension;
    uint64_t start, size;
};

class ListSink : public carve::CarveSink {
public:
    explicit ListSink(uint64_t stop_after = UINT64_MAX) : stop_after_(stop_after) {}
    bool stop_requested() override { return walked_ >= stop_after_; }
    void progress(uint64_t bytes) override { walked_ += bytes; }
    void finished(const carve::CarveFile& file, std::span<const carve::Run>) override {
        files.push_back({file.extension, file.start, file.size});
    }
    std::vector<Found> files;

private:
    uint64_t walked_ = 0;
    uint64_t stop_after_;
};

std::vector<Found> carve_disk(const Bytes& disk, uint32_t block, uint64_t stop_after = UINT64_MAX) {
    std::vector<carve::KindStat> stats;
    carve::SignatureIndex index;
    const auto table = carve::kind_table();
    stats.reserve(table.size());
    for (const carve::Kind& kind : table) {
        const std::string extension = kind.extension;
        if (extension != "gz" && extension != "bz2" && extension != "a" && extension != "txt") continue;
        stats.push_back({0, &kind, static_cast<uint32_t>(stats.size())});
        if (kind.signatures.empty()) index.add_signature(0, nullptr, 0, kind.header_test, &stats.back());
        for (const auto& sig : kind.signatures)
            index.add_signature(sig.offset, sig.bytes, sig.length, kind.header_test, &stats.back());
    }
    index.build();
    MemorySource source(disk);
    ListSink sink(stop_after);
    const carve::Range range{0, disk.size() - 1};
    carve::carve_ranges({&range, 1}, block, index, source, sink);
    return sink.files;
}

// A bzip2 stream of exactly 512 bytes: random bytes do not compress (the
// stream is some 150 bytes longer), so some length below it gives that size.
Bytes bzip2_stream_of_512() {
    for (unsigned seed = 0; seed < 100; ++seed) {
        std::mt19937 random(seed);
        Bytes noise(420);
        for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
        for (size_t length = 300; length < noise.size(); ++length) {
            Bytes stream = bzip2_stream(Bytes(noise.begin(), noise.begin() + length), 1);
            if (stream.size() == 512) return stream;
        }
    }
    ADD_FAILURE() << "no stream of a multiple of 512 bytes";
    return {};
}

// In the loop, with the text kind searching every block: a stream that starts
// a block right behind the one before it continues the file, text inside an
// archive starts no file, and files behind a finished one come out on their
// own.
TEST(CarveKindsCompressed, BlockBoundariesInsideAFileDoNotSplitIt) {
    Bytes gz = gzip_member_of_multiple(words(20000, 21), 512);
    append(gz, gzip_member(words(5000, 22)));
    Bytes bz2 = bzip2_stream_of_512();
    append(bz2, bzip2_stream(words(60000, 23), 9));
    // Text members, the third header across the boundary at 1024.
    std::vector<uint64_t> ends;
    const Bytes ar =
        ar_archive({{"a.txt", words(555, 24)}, {"b.txt", words(310, 25)}, {"c.txt", words(700, 26)}}, ends);
    ASSERT_EQ(ends[1], 1024u - 30);

    // Zeros in front so that the bzip2 file lies across 32 KiB.
    Bytes disk(24576, 0);
    std::vector<Found> expected;
    for (const auto& [extension, file] : {std::pair{"gz", gz}, std::pair{"bz2", bz2}, std::pair{"a", ar}}) {
        expected.push_back({extension, disk.size(), file.size()});
        append(disk, file);
        disk.resize((disk.size() + 511) / 512 * 512 + 1024, 0);
    }
    const auto files = carve_disk(disk, 512);
    ASSERT_EQ(files.size(), expected.size());
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].extension, expected[i].extension);
        EXPECT_EQ(files[i].start, expected[i].start);
        EXPECT_EQ(files[i].size, expected[i].size);
    }

    // Stopped in the middle of the bzip2 file: its decoder is freed with it
    // (the sanitizer build sees a leak or a second free). The loop looks at
    // the stop request every 64 blocks (32 KiB here).
    const uint64_t check = (expected[1].start + 1024 + 32767) / 32768 * 32768;
    ASSERT_LT(check, expected[1].start + bz2.size());
    const auto stopped = carve_disk(disk, 512, check);
    EXPECT_EQ(stopped.size(), 1u);
}

}  // namespace
