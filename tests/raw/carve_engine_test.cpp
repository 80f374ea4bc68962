// The carving machinery on memory: the signature index, the kind selection
// and the carving loop with small kinds made for the tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "carve_loop.h"
#include "kind_selection.h"
#include "signature_index.h"

namespace {

using carve::CarveFile;

// "SIZE" + u32 length: a file whose header declares its size.
int header_sized(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 8) return 0;
    found->extension = "siz";
    found->declared_size = carve::le32(block + 4);
    found->min_size = 8;
    found->data_test = carve::size_by_declared;
    return 1;
}

int header_plain(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile* found) {
    return carve::accept_default(found);
}

// Accepts only when it sees 64 KiB behind the block start, with a marker
// byte near the end of that look-ahead.
int header_far(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 65536 || block[60000] != 0x5A) return 0;
    return carve::accept_default(found);
}

const uint8_t kSized[] = {'S', 'I', 'Z', 'E'};
const uint8_t kPlain[] = {'P', 'L', 'N', '!'};
const uint8_t kSpaced[] = {'S', 'P', 'C', '!'};
const uint8_t kMarker[] = {'M', 'A', 'R', 'K'};
const uint8_t kFar[] = {'F', 'A', 'R', '?'};

const carve::SignatureDef kSizedSig[] = {{0, 4, kSized}};
const carve::SignatureDef kPlainSig[] = {{0, 4, kPlain}};
const carve::SignatureDef kSpacedSig[] = {{0, 4, kSpaced}};
const carve::SignatureDef kMarkerSig[] = {{0, 4, kMarker}};
const carve::SignatureDef kFarSig[] = {{0, 4, kFar}};

const carve::Kind kKinds[] = {
    {"siz", "sized", 0, 0, 1, 1, header_sized, kSizedSig, ""},
    {"pln", "plain", 0, 3000, 1, 1, header_plain, kPlainSig, ""},
    {"spc", "spaced", 1024, 0, 1, 1, header_plain, kSpacedSig, ""},
    {"", "FAT subdirectory", 0, 1, 0, 1, header_plain, kMarkerSig, ""},
    {"far", "far", 0, 0, 1, 1, header_far, kFarSig, ""},
};

class MemorySource : public carve::ByteSource {
public:
    explicit MemorySource(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    size_t read(uint64_t offset, uint8_t* buffer, size_t length) override {
        if (offset >= bytes_.size()) return 0;
        length = std::min<size_t>(length, bytes_.size() - offset);
        std::memcpy(buffer, bytes_.data() + offset, length);
        return length;
    }

private:
    const std::vector<uint8_t>& bytes_;
};

struct Carved {
    std::string extension;
    uint64_t start;
    std::vector<uint8_t> bytes;  // read back through the runs
};

class RecordingSink : public carve::CarveSink {
public:
    explicit RecordingSink(const std::vector<uint8_t>& disk, uint64_t stop_after = UINT64_MAX)
        : disk_(disk), stop_after_(stop_after) {}
    bool stop_requested() override { return walked >= stop_after_; }
    void progress(uint64_t bytes) override { walked += bytes; }
    void finished(const CarveFile& file, std::span<const carve::Run> runs) override {
        Carved out{file.extension, file.start, {}};
        uint64_t total = 0;
        for (const carve::Run& run : runs) {
            ASSERT_LE(run.start + run.length, disk_.size()) << "a piece runs past the end of the device";
            out.bytes.insert(out.bytes.end(), disk_.begin() + run.start, disk_.begin() + run.start + run.length);
            total += run.length;
        }
        EXPECT_EQ(total, file.size);
        files.push_back(out);
    }
    std::vector<Carved> files;
    uint64_t walked = 0;

private:
    const std::vector<uint8_t>& disk_;
    uint64_t stop_after_;
};

struct Loop {
    std::vector<carve::KindStat> stats;
    carve::SignatureIndex index;
    Loop() {
        stats.reserve(std::size(kKinds));
        for (const carve::Kind& kind : kKinds) {
            stats.push_back({0, &kind, static_cast<uint32_t>(stats.size())});
            for (const auto& sig : kind.signatures) {
                index.add_signature(sig.offset, sig.bytes, sig.length, kind.header_test, &stats.back());
            }
        }
        index.build();
    }
};

std::vector<uint8_t> random_disk(size_t size, unsigned seed = 7) {
    std::vector<uint8_t> disk(size);
    std::mt19937 random(seed);
    for (uint8_t& byte : disk) byte = static_cast<uint8_t>(random() & 0x7F);  // never a signature's first byte
    return disk;
}

std::vector<uint8_t> sized_file(uint32_t size, uint8_t fill) {
    std::vector<uint8_t> file(size, fill);
    std::memcpy(file.data(), kSized, 4);
    std::memcpy(file.data() + 4, &size, 4);
    return file;
}

void place(std::vector<uint8_t>& disk, size_t at, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), disk.begin() + at);
}

TEST(CarveLoop, FilesWithKnownEndsComeBackExactlyOthersEndAtTheNextHeader) {
    std::vector<uint8_t> disk = random_disk(64 * 512);
    const std::vector<uint8_t> first = sized_file(1300, 0xA1);   // ends inside its third block
    const std::vector<uint8_t> second = sized_file(1024, 0xB2);  // ends on a block boundary
    place(disk, 2 * 512, first);
    place(disk, 10 * 512, second);
    place(disk, 20 * 512, {'P', 'L', 'N', '!'});
    place(disk, 23 * 512, {'M', 'A', 'R', 'K'});  // a marker ends it and is not kept
    Loop loop;
    MemorySource source(disk);
    RecordingSink sink(disk);
    const carve::Range range{0, disk.size() - 1};
    const carve::LoopOutcome outcome = carve::carve_ranges({&range, 1}, 512, loop.index, source, sink);
    ASSERT_EQ(sink.files.size(), 3u);
    EXPECT_FALSE(outcome.stopped);
    EXPECT_EQ(sink.files[0].start, 2u * 512);
    EXPECT_EQ(sink.files[0].bytes, first);
    EXPECT_EQ(sink.files[1].bytes, second);
    EXPECT_EQ(sink.files[2].extension, "pln");
    EXPECT_EQ(sink.files[2].bytes.size(), 3u * 512);
    EXPECT_EQ(sink.walked, disk.size());
}

TEST(CarveLoop, MaximumSizeEndOfAreaAndHeaderSpacing) {
    std::vector<uint8_t> disk = random_disk(40 * 512);
    place(disk, 0, {'P', 'L', 'N', '!'});         // max 3000: ends after 6 blocks
    place(disk, 10 * 512, {'S', 'P', 'C', '!'});  // spacing 1024: no header search in its first 3 blocks
    place(disk, 11 * 512, {'P', 'L', 'N', '!'});  // hidden by the spacing
    place(disk, 14 * 512, {'P', 'L', 'N', '!'});  // seen: ends the spaced file
    place(disk, 37 * 512, {'S', 'P', 'C', '!'});  // reaches the end of the area
    Loop loop;
    MemorySource source(disk);
    RecordingSink sink(disk);
    const carve::Range range{0, disk.size() - 1};
    carve::carve_ranges({&range, 1}, 512, loop.index, source, sink);
    ASSERT_EQ(sink.files.size(), 4u);
    EXPECT_EQ(sink.files[0].bytes.size(), 6u * 512);
    EXPECT_EQ(sink.files[1].start, 10u * 512);
    EXPECT_EQ(sink.files[1].bytes.size(), 4u * 512);
    EXPECT_EQ(sink.files[2].start, 14u * 512);
    EXPECT_EQ(sink.files[3].start, 37u * 512);
    EXPECT_EQ(sink.files[3].bytes.size(), 3u * 512);
}

TEST(CarveLoop, AFileAcrossRangesIsRecordedAsTheBytesItWasFollowedThrough) {
    std::vector<uint8_t> disk = random_disk(32 * 512);
    std::vector<uint8_t> file = sized_file(2000, 0xC3);
    // Blocks 4-5 and 9-10 are free; 6-8 belong to something else.
    place(disk, 4 * 512, std::vector<uint8_t>(file.begin(), file.begin() + 1024));
    place(disk, 9 * 512, std::vector<uint8_t>(file.begin() + 1024, file.end()));
    const carve::Range ranges[] = {{4 * 512, 6 * 512 - 1}, {9 * 512, 12 * 512 - 1}};
    Loop loop;
    MemorySource source(disk);
    RecordingSink sink(disk);
    carve::carve_ranges(ranges, 512, loop.index, source, sink);
    ASSERT_EQ(sink.files.size(), 1u);
    EXPECT_EQ(sink.files[0].bytes, file);
}

TEST(CarveLoop, StopDropsTheFileInProgressAndKeepsFinishedOnes) {
    // The loop looks at the stop request every 64 blocks: the second file
    // is still in progress then.
    std::vector<uint8_t> disk = random_disk(256 * 512);
    place(disk, 0, sized_file(600, 0x11));
    place(disk, 4 * 512, sized_file(100000, 0x22));
    Loop loop;
    MemorySource source(disk);
    RecordingSink sink(disk, 10 * 512);
    const carve::Range range{0, disk.size() - 1};
    const carve::LoopOutcome outcome = carve::carve_ranges({&range, 1}, 512, loop.index, source, sink);
    EXPECT_TRUE(outcome.stopped);
    ASSERT_EQ(sink.files.size(), 1u);
    EXPECT_EQ(sink.files[0].bytes.size(), 600u);
}

TEST(CarveLoop, SmallBlocksStillGiveHeaderTestsSixtyFourKibOfLookAhead) {
    // Near the end of the device too: what lies past it reads as zeros.
    for (size_t at : {size_t{0}, size_t{512 * 1000}}) {
        std::vector<uint8_t> disk = random_disk(at + 70000);
        place(disk, at, {'F', 'A', 'R', '?'});
        disk[at + 60000] = 0x5A;
        Loop loop;
        MemorySource source(disk);
        RecordingSink sink(disk);
        const carve::Range range{0, disk.size() - 1};
        carve::carve_ranges({&range, 1}, 512, loop.index, source, sink);
        ASSERT_EQ(sink.files.size(), 1u) << at;
        EXPECT_EQ(sink.files[0].start, at);
    }
}

// A kind whose data test keeps a decoder: "DEC" + 'S' (kept) or 's' (below
// its minimum size); "END!" at a block start ends it. The counters show that
// every decoder made is freed once, however the file goes.
int decoders_live = 0;
int decoders_made = 0;

void release_counted(CarveFile* file) {
    delete static_cast<int*>(file->decoder);
    --decoders_live;
}

int data_decoding(const uint8_t* window, uint32_t window_size, CarveFile* file) {
    if (file->decoder == nullptr) {
        file->decoder = new int(0);
        file->release = release_counted;
        ++decoders_live;
        ++decoders_made;
    }
    return std::memcmp(window + window_size / 2, "END!", 4) == 0 ? 2 : 1;
}

int header_decoding(const uint8_t* block, uint32_t read_size, int, const CarveFile*, CarveFile* found) {
    if (read_size < 4 || (block[3] != 'S' && block[3] != 's')) return 0;
    found->extension = "dec";
    found->min_size = block[3] == 's' ? 1u << 30 : 0;
    found->data_test = data_decoding;
    return 1;
}

TEST(CarveLoop, DecodersAreFreedOnceWhateverEndsTheFile) {
    static const uint8_t prefix[] = {'D', 'E', 'C'};
    static const carve::SignatureDef sig[] = {{0, 3, prefix}};
    static const carve::Kind kind = {"dec", "decoding", 0, 0, 1, 1, header_decoding, sig, ""};
    carve::KindStat stat{0, &kind, 0};
    carve::SignatureIndex index;
    index.add_signature(0, prefix, 3, header_decoding, &stat);
    index.build();

    // The loop looks at the stop request every 64 blocks: the files start
    // at block 120, so that the check at block 128 falls in the second one.
    constexpr size_t at = 120 * 512;
    std::vector<uint8_t> disk = random_disk(at + 40 * 512);
    place(disk, at, {'D', 'E', 'C', 'S'});
    place(disk, at + 3 * 512, {'E', 'N', 'D', '!'});  // finished by its data test
    place(disk, at + 5 * 512, {'D', 'E', 'C', 'S'});
    place(disk, at + 8 * 512, {'D', 'E', 'C', 'S'});  // replaces the file before it
    place(disk, at + 12 * 512, {'D', 'E', 'C', 's'});
    place(disk, at + 14 * 512, {'E', 'N', 'D', '!'});  // dropped: below its minimum size
    place(disk, at + 20 * 512, {'D', 'E', 'C', 'S'});  // runs to the end of the area
    // The whole area, then stopped inside the second file.
    for (uint64_t stop_after : {UINT64_MAX, uint64_t{at + 6 * 512}}) {
        decoders_live = decoders_made = 0;
        MemorySource source(disk);
        RecordingSink sink(disk, stop_after);
        const carve::Range range{0, disk.size() - 1};
        carve::carve_ranges({&range, 1}, 512, index, source, sink);
        EXPECT_EQ(decoders_made, stop_after == UINT64_MAX ? 5 : 2);
        EXPECT_EQ(decoders_live, 0);
        EXPECT_EQ(sink.files.size(), stop_after == UINT64_MAX ? 4u : 1u);
    }
}

TEST(SignatureIndex, GroupsStandInProbeOrderWithTheCatchAllLast) {
    static const uint8_t a[] = {0x11, 0x20};
    static const uint8_t b[] = {0x10, 0x20, 0x40};
    static const uint8_t c[] = {0x99};
    static const uint8_t d[] = {0x55, 0x66};
    static const uint8_t e[] = {0x10, 0x30};
    carve::KindStat stat{0, &kKinds[1], 0};
    carve::SignatureIndex index;
    index.add_signature(0, nullptr, 0, header_plain, &stat);
    index.add_signature(257, d, 2, header_plain, &stat);
    index.add_signature(0, a, 2, header_plain, &stat);
    index.add_signature(4, c, 1, header_plain, &stat);
    index.add_signature(0, b, 3, header_plain, &stat);
    index.add_signature(1, d, 2, header_plain, &stat);
    index.add_signature(5, e, 2, header_plain, &stat);  // probe 4 lies before it: a group of its own
    index.build();
    std::vector<std::pair<uint32_t, bool>> groups;
    for (const auto& group : index.groups()) groups.push_back({group.probe, group.has_bytes});
    // The offset-0 signatures join the group probing byte 1, which lies
    // inside them; the group without bytes comes last.
    const std::vector<std::pair<uint32_t, bool>> expected = {{1, true}, {4, true}, {5, true}, {257, true}, {0, false}};
    EXPECT_EQ(groups, expected);
    const auto& bucket = index.groups().front().buckets[0x20];
    ASSERT_EQ(bucket.size(), 2u);
    EXPECT_EQ(bucket[0].bytes, b);  // ordered by their bytes
    EXPECT_EQ(bucket[1].bytes, a);
    EXPECT_EQ(index.groups().front().buckets[0x55].size(), 1u);
}

TEST(SignatureIndex, TheFirstAcceptingTestWinsAndTheCatchAllRunsWhenNothingElseDoes) {
    static const uint8_t sig[] = {'X', 'Y'};
    auto refuse = [](const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; };
    carve::KindStat first{0, &kKinds[0], 0}, second{0, &kKinds[1], 1}, text{0, &kKinds[2], 2};
    carve::SignatureIndex index;
    index.add_signature(0, sig, 2, refuse, &first);
    index.add_signature(0, sig, 2, header_plain, &second);
    index.add_signature(0, nullptr, 0, header_plain, &text);
    index.build();
    std::vector<uint8_t> block(65536, 0);
    CarveFile none = {}, found = {};
    block[0] = 'X';
    block[1] = 'Y';
    ASSERT_NE(index.lookup(block.data(), 65536, &none, &found), nullptr);
    EXPECT_EQ(found.kind, &second);
    block[1] = 'Z';
    ASSERT_NE(index.lookup(block.data(), 65536, &none, &found), nullptr);
    EXPECT_EQ(found.kind, &text);
}

TEST(KindSelection, FileLinesAndTheFrontEndList) {
    struct Case {
        const char* file;
        const char* list;
        std::vector<uint32_t> enabled;  // siz pln spc marker far
    };
    const Case cases[] = {
        {"", "", {1, 1, 1, 1, 1}},
        {"siz,disable\n", "", {0, 1, 1, 1, 1}},
        {"siz,disable\nsiz,enabled\r\n", "", {1, 1, 1, 1, 1}},
        {"siz\npln,enable\nspc,off\n", "", {1, 1, 0, 1, 1}},
        {",disable\n", "", {1, 1, 1, 0, 1}},
        {"SIZ,disable\n", "", {1, 1, 1, 1, 1}},  // the extension must match exactly
        {"", "pln,far", {0, 1, 0, 1, 1}},        // markers keep their state
        {"pln,disable\n", "PLN", {0, 1, 0, 1, 0}},
    };
    const std::string path = ::testing::TempDir() + "/deepsift-test.cfg";
    for (const Case& c : cases) {
        FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(c.file, file);
        std::fclose(file);
        std::vector<carve::KindChoice> choices = carve::load_kind_selection(kKinds, path, c.list);
        std::vector<uint32_t> enabled;
        for (const auto& choice : choices) enabled.push_back(choice.enabled);
        EXPECT_EQ(enabled, c.enabled) << c.file << " / " << c.list;
    }
    std::remove(path.c_str());
}

TEST(KindSelection, TheFileIsInHomeWhenHomeIsSet) {
    const char* saved = std::getenv("HOME");
    const std::string home = saved ? saved : "";
    setenv("HOME", "/some/home", 1);
    EXPECT_EQ(carve::selection_file_path(), "/some/home/.deepsift.cfg");
    unsetenv("HOME");
    EXPECT_EQ(carve::selection_file_path(), "deepsift.cfg");
    if (saved != nullptr) setenv("HOME", home.c_str(), 1);
}

}  // namespace
