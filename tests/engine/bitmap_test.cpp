// Allocation bitmaps built from FAT entries and HFS+ allocation-file bits
// read through a memory-backed device, and the questions the plug-ins ask.
#include "volfw/bitmap_oper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corehub.h"
#include "devio.h"

// Hooks a plug-in defines for the framework objects linked into this test.
extern "C" const uint64_t volfw_root_id = 2;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kPartitionStart = 64 * 1024;
constexpr uint64_t kFatOffset = 1024;         // reserved bytes before the first FAT
constexpr uint64_t kAllocationOffset = 4096;  // where the test's allocation file lies
constexpr uintptr_t kTypeRaw = 8;             // a type without a bitmap

// A disk image in memory. Reads can be held at a gate the test opens, and
// reads touching a chosen byte range deliver one byte short.
class MemoryDevice {
public:
    Bytes image;
    uint64_t fail_begin = 0;
    uint64_t fail_end = 0;

    void put(uint64_t offset, const Bytes& bytes) {
        if (image.size() < offset + bytes.size()) image.resize(offset + bytes.size());
        std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
    }

    void close_gate() {
        std::lock_guard<std::mutex> hold(mutex_);
        gate_open_ = false;
    }
    void open_gate() {
        std::lock_guard<std::mutex> hold(mutex_);
        gate_open_ = true;
        changed_.notify_all();
    }
    // Returns once some read is waiting at (or has passed) the gate.
    void wait_until_reading() {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [this] { return reading_; });
    }

    uint32_t read(void* buffer, uint32_t length, uint64_t offset) {
        {
            std::unique_lock<std::mutex> hold(mutex_);
            reading_ = true;
            changed_.notify_all();
            changed_.wait(hold, [this] { return gate_open_; });
        }
        if (offset >= image.size()) return 0;
        uint64_t available = std::min<uint64_t>(length, image.size() - offset);
        if (offset < fail_end && offset + length > fail_begin && available > 0) --available;
        std::memcpy(buffer, image.data() + offset, available);
        return static_cast<uint32_t>(available);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool gate_open_ = true;
    bool reading_ = false;
};

MemoryDevice* g_device = nullptr;

uint32_t memory_dev_read(qv_dev_info*, void* buffer, uint32_t length, uint64_t offset) {
    return g_device->read(buffer, length, offset);
}

Bytes fat12(const std::vector<uint32_t>& entries) {
    Bytes bytes((entries.size() * 3 + 1) / 2 + 1, 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        size_t at = i * 3 / 2;
        if (i % 2 == 0) {
            bytes[at] = static_cast<uint8_t>(entries[i]);
            bytes[at + 1] = static_cast<uint8_t>((bytes[at + 1] & 0xF0) | ((entries[i] >> 8) & 0x0F));
        } else {
            bytes[at] = static_cast<uint8_t>((bytes[at] & 0x0F) | ((entries[i] & 0x0F) << 4));
            bytes[at + 1] = static_cast<uint8_t>(entries[i] >> 4);
        }
    }
    return bytes;
}

Bytes little_endian(const std::vector<uint32_t>& entries, int width) {
    Bytes bytes;
    for (uint32_t entry : entries) {
        for (int i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(entry >> (8 * i)));
    }
    return bytes;
}
Bytes fat16(const std::vector<uint32_t>& entries) { return little_endian(entries, 2); }
Bytes fat32(const std::vector<uint32_t>& entries) { return little_endian(entries, 4); }

// count FAT entries: the two reserved ones, then `free_at(cluster)` decides.
template <typename FreeAt>
std::vector<uint32_t> fat_entries(size_t count, FreeAt free_at) {
    std::vector<uint32_t> entries(count, 0xFFF);
    for (size_t i = 2; i < count; ++i) entries[i] = free_at(i) ? 0 : 0xFFF;
    return entries;
}

struct Span {
    uint64_t start;
    uint32_t count;
    bool operator==(const Span&) const = default;
};

void PrintTo(const Span& run, std::ostream* out) { *out << "{" << run.start << "," << run.count << "}"; }

std::vector<Span> runs_of(const qv_bit_run* run) {
    std::vector<Span> runs;
    for (; run != nullptr; run = run->next) runs.push_back({run->start, run->count});
    return runs;
}

void free_list(qv_bit_run* run) {
    while (run != nullptr) {
        qv_bit_run* next = run->next;
        qv_free(run);
        run = next;
    }
}

}  // namespace

// The plug-in side: the FAT sits kFatOffset bytes into the partition; the
// allocation file is contiguous at kAllocationOffset.
uint64_t volfw_first_fat_offset(const qv_file_system_init_info*) { return kFatOffset; }

uint32_t qv_hfsplus_get_bitmap(qv_file_system_init_info* inst, void* buffer, uint32_t byte_count,
                               uint64_t block_index) {
    uint64_t offset = inst->partition->start + kAllocationOffset + block_index * inst->block_size;
    return g_device->read(buffer, byte_count, offset);
}

namespace {

class Bitmap : public ::testing::Test {
protected:
    void SetUp() override {
        saved_interface_ = *qv_get_gold_sys_interface();
        saved_record_ = qv_get_gold_dev()[0];
        oper_.dev_read = memory_dev_read;
        interface_.dev_oper = &oper_;
        *qv_get_gold_sys_interface() = &interface_;
        qv_get_gold_dev()[0] = &record_;
        g_device = &device_;
        par_.dev = 0;
        par_.start = kPartitionStart;
    }

    void TearDown() override {
        device_.open_gate();
        for (auto& [inst, methods] : instances_) {
            qv_free_file_system_bit_info_head(inst);
            qv_free(inst);
            delete methods;
        }
        *qv_get_gold_sys_interface() = saved_interface_;
        qv_get_gold_dev()[0] = saved_record_;
        g_device = nullptr;
    }

    qv_file_system_init_info* instance(uintptr_t type, uint32_t block_size = 512) {
        auto* inst = static_cast<qv_file_system_init_info*>(qv_malloc(sizeof(qv_file_system_init_info)));
        auto* methods = new filesys{};
        methods->type = type;
        inst->methods = methods;
        inst->partition = &par_;
        inst->block_size = block_size;
        instances_.push_back({inst, methods});
        return inst;
    }

    // Places the allocation structure of the type (FAT or allocation file)
    // and starts the builder over units first .. first + count - 1.
    qv_file_system_init_info* build(uintptr_t type, const Bytes& data, uint64_t first, uint64_t count,
                                    uint32_t block_size = 512) {
        device_.put(data_offset(type), data);
        qv_file_system_init_info* inst = instance(type, block_size);
        EXPECT_EQ(qv_create_bitmap_info(inst, first, count), 0u);
        return inst;
    }

    static uint64_t data_offset(uintptr_t type) {
        bool hfs = type == kBitmapTypeHfsPlus || type == kBitmapTypeHfsx || type == kBitmapTypeHfsAlt;
        return kPartitionStart + (hfs ? kAllocationOffset : kFatOffset);
    }

    static uint64_t free_count(qv_file_system_init_info* inst) {
        uint64_t count = std::numeric_limits<uint64_t>::max();
        EXPECT_EQ(qv_get_free_cluster_num(inst, &count), 1u);
        return count;
    }

    // The list once the builder is done (a question waits for it).
    static std::vector<Span> built_runs(qv_file_system_init_info* inst) {
        free_count(inst);
        return runs_of(inst->bitmap_list);
    }

    static int ask(qv_file_system_init_info* inst, uint64_t start, uint64_t count) {
        qv_block_info run{};
        run.block_start = start;
        run.block_count = count;
        return qv_get_file_system_bit_info(inst, &run);
    }

    MemoryDevice device_;
    par_info par_{};

private:
    qv_dev_info record_{};
    dev_oper_table oper_{};
    sys_interface interface_{};
    sys_interface* saved_interface_ = nullptr;
    qv_dev_info* saved_record_ = nullptr;
    std::vector<std::pair<qv_file_system_init_info*, filesys*>> instances_;
};

// ---- Building: cases that differ only in their data ------------------------

constexpr uint64_t kNoMiddle = std::numeric_limits<uint64_t>::max();

struct BuildCase {
    std::string name;
    uintptr_t type;
    Bytes data;
    uint64_t count;              // units 0 .. count - 1
    std::vector<Span> runs;       // the free runs expected
    uint64_t middle = kNoMiddle; // start of the expected middle node
    uint64_t fail_begin = 0;     // data bytes whose reads come back short
    uint64_t fail_end = 0;
};

void PrintTo(const BuildCase& c, std::ostream* out) { *out << c.name; }

std::vector<BuildCase> build_cases() {
    std::vector<BuildCase> cases;
    cases.push_back({"Fat16MixedEntries", kBitmapTypeFat16, fat16({0xFFF8, 0xFFFF, 0, 0, 3, 0}), 6,
                     {{2, 2}, {5, 1}}, 5});
    cases.push_back({"Fat32AllUsed", kBitmapTypeFat32,
                     fat32({0x0FFFFFF8, 0xFFFFFFFF, 3, 4, 0x0FFFFFFF, 0x0FFFFFF7}), 6, {}});
    // The high four bits of a FAT32 entry are reserved: 0xF0000000 is free.
    cases.push_back({"Fat32ReservedBitsIgnored", kBitmapTypeFat32,
                     fat32({0x0FFFFFF8, 0x0FFFFFFF, 0xF0000000, 0x10000003, 0}), 5, {{2, 1}, {4, 1}}, 2});
    // Entries with only high-nibble or only low-nibble bits next to zero
    // entries: a nibble taken from the wrong half flips free and used.
    cases.push_back({"Fat12PackedEntries", kBitmapTypeFat12,
                     fat12({0xFF8, 0xFFF, 0x000, 0x800, 0x001, 0x000, 0x000, 0x100, 0x000, 0x000}), 10,
                     {{2, 1}, {5, 2}, {8, 2}}, 5});
    // 512 FAT12 entries fill 768 bytes; the second batch starts there.
    cases.push_back({"Fat12AcrossBatches", kBitmapTypeFat12,
                     fat12(fat_entries(1030, [](size_t c) { return c != 700; })), 1030, {{2, 698}, {701, 329}}, 701});
    cases.push_back({"Fat16RunAcrossBatches", kBitmapTypeFat16,
                     fat16(fat_entries(1100, [](size_t c) { return (c >= 500 && c <= 530) || c >= 1090; })), 1100,
                     {{500, 31}, {1090, 10}}, 1090});
    // The second batch (entries 512..1023) comes back short: its entries
    // are taken as used, and the runs on either side stay apart.
    cases.push_back({"Fat16FailedBatchAddsNothing", kBitmapTypeFat16,
                     fat16(fat_entries(1100, [](size_t) { return true; })), 1100, {{2, 510}, {1024, 76}}, 1024,
                     1024, 2048});
    cases.push_back({"Fat32FailedBatchAddsNothing", kBitmapTypeFat32,
                     fat32(fat_entries(600, [](size_t) { return true; })), 600, {{2, 254}, {512, 88}}, 512, 1024,
                     1025});
    // The most significant bit comes first and a set bit is a used block:
    // 0x80 is unit 0 used, 1..7 free; 0x30 is 16, 17 free, 18, 19 used,
    // 20, 21 free; 22 and 23 lie past the count.
    Bytes block(512, 0x00);  // bytes past the count are never examined
    block[0] = 0x80;
    block[1] = 0xFF;
    block[2] = 0x30;
    cases.push_back({"HfsBitOrderAndCount", kBitmapTypeHfsPlus, block, 22,
                     {{1, 7}, {16, 2}, {20, 2}}, 16});
    Bytes blocks(3 * 512, 0xFF);
    blocks[511] = 0x00;   // units 4088..4095
    blocks[512] = 0x00;   // units 4096..4103
    blocks[1024] = 0x00;  // units 8192..8199
    cases.push_back({"HfsxRunAcrossBlocks", kBitmapTypeHfsx, blocks, 8200, {{4088, 16}, {8192, 8}}, 8192});
    cases.push_back({"HfsFailedBlockAddsNothing", kBitmapTypeHfsAlt, Bytes(3 * 512, 0x00), 8200,
                     {{0, 4096}, {8192, 8}}, 8192, 512, 1024});
    cases.push_back({"TypeWithoutBitmap", kTypeRaw, Bytes(16, 0x00), 100, {}});
    return cases;
}

class BitmapBuild : public Bitmap, public ::testing::WithParamInterface<BuildCase> {};

TEST_P(BitmapBuild, FreeRunsMatchTheAllocationStructure) {
    const BuildCase& c = GetParam();
    if (c.fail_end != 0) {
        device_.fail_begin = data_offset(c.type) + c.fail_begin;
        device_.fail_end = data_offset(c.type) + c.fail_end;
    }
    qv_file_system_init_info* inst = build(c.type, c.data, 0, c.count);

    EXPECT_EQ(built_runs(inst), c.runs);
    uint64_t total = 0;
    for (const Span& run : c.runs) total += run.count;
    EXPECT_EQ(free_count(inst), total);
    EXPECT_EQ(inst->bitmap_joined, 1);
    if (c.middle == kNoMiddle) {
        EXPECT_EQ(inst->bitmap_middle, nullptr);
    } else {
        ASSERT_NE(inst->bitmap_middle, nullptr);
        EXPECT_EQ(inst->bitmap_middle->start, c.middle);
    }
    // Every free run answers 1, one unit more answers 2.
    for (const Span& run : c.runs) {
        EXPECT_EQ(ask(inst, run.start, run.count), 1) << run.start;
        EXPECT_EQ(ask(inst, run.start, run.count + 1ull), 2) << run.start;
    }
    if (c.runs.empty()) {
        EXPECT_EQ(ask(inst, 2, 1), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BitmapBuild, ::testing::ValuesIn(build_cases()),
                         [](const auto& info) { return info.param.name; });

// ---- Questions --------------------------------------------------------------

// Free runs {10, 5 units} and {20, 3 units} among units 0..29.
class BitmapQuestions : public Bitmap {
protected:
    void SetUp() override {
        Bitmap::SetUp();
        auto entries = fat_entries(30, [](size_t c) { return (c >= 10 && c < 15) || (c >= 20 && c < 23); });
        inst_ = build(kBitmapTypeFat16, fat16(entries), 0, 30);
        ASSERT_EQ(built_runs(inst_), (std::vector<Span>{{10, 5}, {20, 3}}));
    }
    qv_file_system_init_info* inst_ = nullptr;
};

TEST_F(BitmapQuestions, RunIsFreeOnlyWhenOneFreeRunHoldsAllOfIt) {
    struct Case {
        uint64_t start, count;
        int answer;
    } cases[] = {
        {10, 5, 1},  {11, 2, 1},  {14, 1, 1},  // the last unit of a free run
        {22, 1, 1},  {12, 4, 2},               // starts inside, ends past the run
        {9, 2, 2},   {15, 1, 2},  {0, 1, 2},   {14, 7, 2},  // spans the gap between runs
        {40, 1, 2},  {std::numeric_limits<uint64_t>::max(), 2, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(ask(inst_, c.start, c.count), c.answer) << c.start << "+" << c.count;
    EXPECT_EQ(free_count(inst_), 8u);
}

TEST_F(BitmapQuestions, UsedRunsAreTheGapsInsideTheRangeAsked) {
    struct Case {
        uint64_t first, last;
        bool forward;
        std::vector<Span> used;
    } cases[] = {
        {0, 30, true, {{0, 10}, {15, 5}, {23, 8}}},
        {0, 30, false, {{23, 8}, {15, 5}, {0, 10}}},
        {12, 21, true, {{15, 5}}},           // both ends inside free runs
        {0, 15, true, {{0, 10}, {15, 1}}},   // the last unit right after a free run is used
        {0, 14, true, {{0, 10}}},
        {10, 14, true, {}},
        {25, 20, true, {}},                  // an empty range
    };
    for (const Case& c : cases) {
        qv_bit_run* used = qv_get_used_bit_list(inst_, c.last, c.first, c.forward);
        EXPECT_EQ(runs_of(used), c.used) << c.first << ".." << c.last << (c.forward ? " forward" : " backward");
        free_list(used);
    }
}

TEST_F(Bitmap, UsedRunsOfAVolumeWithoutFreeUnitsCoverTheRange) {
    qv_file_system_init_info* inst = build(kBitmapTypeFat32, fat32({0xFFFFFFF8, 0xFFFFFFFF, 3, 0x0FFFFFFF}), 0, 4);
    qv_bit_run* used = qv_get_used_bit_list(inst, 5, 2, true);
    EXPECT_EQ(runs_of(used), (std::vector<Span>{{2, 4}}));
    free_list(used);
}

// Single free units at every multiple of 3: a long list whose upper half
// is searched from the middle node.
TEST_F(Bitmap, SearchFindsTheRightRunInBothHalves) {
    constexpr size_t kUnits = 2000;
    qv_file_system_init_info* inst =
        build(kBitmapTypeFat16, fat16(fat_entries(kUnits, [](size_t c) { return c % 3 == 0; })), 0, kUnits);
    ASSERT_EQ(free_count(inst), (kUnits - 1) / 3);
    ASSERT_NE(inst->bitmap_middle, nullptr);
    EXPECT_EQ(inst->bitmap_middle->start, 1002u);
    for (uint64_t unit = 0; unit < kUnits; ++unit) {
        ASSERT_EQ(ask(inst, unit, 1), unit >= 3 && unit % 3 == 0 ? 1 : 2) << unit;
        const qv_bit_run* last = qv_find_system_bit_info(inst, unit, 1);
        const qv_bit_run* before = qv_find_system_bit_info(inst, unit, 0);
        ASSERT_NE(last, nullptr);
        uint64_t expected = unit < 3 ? 3 : unit / 3 * 3;  // the head when no run starts at or before
        ASSERT_EQ(last->start, expected) << unit;
        if (expected == 3) {
            ASSERT_EQ(before, nullptr) << unit;
        } else {
            ASSERT_NE(before, nullptr) << unit;
            ASSERT_EQ(before->start, expected - 3) << unit;
            ASSERT_EQ(before->next, last) << unit;
        }
    }
}

TEST_F(Bitmap, QuestionWaitsUntilTheBuildIsComplete) {
    device_.close_gate();
    qv_file_system_init_info* inst =
        build(kBitmapTypeFat16, fat16(fat_entries(600, [](size_t) { return true; })), 0, 600);
    device_.wait_until_reading();  // the builder is inside its first batch

    std::atomic<bool> answered{false};
    uint64_t count = 0;
    std::thread asker([&] {
        qv_get_free_cluster_num(inst, &count);
        answered = true;
    });
    // Room for a question that does not wait to return early; the check
    // below holds however long this takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(answered);
    device_.open_gate();
    asker.join();
    EXPECT_EQ(count, 598u);
}

TEST_F(Bitmap, InstancesWithoutABitmapAnswerAtOnce) {
    qv_file_system_init_info* never_built = instance(kBitmapTypeFat16);
    EXPECT_EQ(free_count(never_built), 0u);
    EXPECT_EQ(ask(never_built, 2, 1), 2);
    qv_bit_run* used = qv_get_used_bit_list(never_built, 9, 2, true);
    EXPECT_EQ(runs_of(used), (std::vector<Span>{{2, 8}}));
    free_list(used);

    qv_block_info run{};
    uint64_t count = 0;
    EXPECT_EQ(qv_get_file_system_bit_info(nullptr, &run), 0);
    EXPECT_EQ(qv_get_file_system_bit_info(never_built, nullptr), 0);
    EXPECT_EQ(qv_get_free_cluster_num(nullptr, &count), 0u);
    EXPECT_EQ(qv_get_used_bit_list(nullptr, 9, 2, true), nullptr);
    EXPECT_EQ(qv_create_bitmap_info(nullptr, 0, 10), 0u);
    EXPECT_EQ(qv_free_file_system_bit_info_head(nullptr), 0u);
}

// ---- Rebuilding and freeing ---------------------------------------------------

TEST_F(Bitmap, RebuildReusesTheListAndFreeingStartsOver) {
    auto every_other = fat16(fat_entries(400, [](size_t c) { return c % 2 == 0; }));  // 199 runs
    auto two_runs = fat16(fat_entries(400, [](size_t c) { return c < 100 || c >= 300; }));
    qv_file_system_init_info* inst = build(kBitmapTypeFat16, every_other, 0, 400);
    ASSERT_EQ(free_count(inst), 199u);

    // Fewer runs than nodes: the spare nodes are freed (a leak shows under ASan).
    device_.put(data_offset(kBitmapTypeFat16), two_runs);
    ASSERT_EQ(qv_create_bitmap_info(inst, 0, 400), 0u);
    EXPECT_EQ(built_runs(inst), (std::vector<Span>{{2, 98}, {300, 100}}));
    // More runs than nodes.
    device_.put(data_offset(kBitmapTypeFat16), every_other);
    ASSERT_EQ(qv_create_bitmap_info(inst, 0, 400), 0u);
    EXPECT_EQ(free_count(inst), 199u);
    EXPECT_EQ(built_runs(inst).size(), 199u);

    EXPECT_EQ(qv_free_file_system_bit_info_head(inst), 1u);
    EXPECT_EQ(inst->bitmap_list, nullptr);
    EXPECT_EQ(inst->bitmap_middle, nullptr);
    EXPECT_EQ(inst->bitmap_thread, 0u);
    EXPECT_EQ(inst->bitmap_joined, 0);
    EXPECT_EQ(inst->bitmap_lock.lock_ops, nullptr);
    EXPECT_EQ(free_count(inst), 0u);
    EXPECT_EQ(ask(inst, 2, 1), 2);

    device_.put(data_offset(kBitmapTypeFat16), two_runs);
    ASSERT_EQ(qv_create_bitmap_info(inst, 0, 400), 0u);
    EXPECT_EQ(built_runs(inst), (std::vector<Span>{{2, 98}, {300, 100}}));
}

// ---- Reading the FAT ------------------------------------------------------------

TEST_F(Bitmap, FatReadStartsAtTheBytesOfTheEntryAndStaysInThePartition) {
    constexpr uint64_t kRefused = std::numeric_limits<uint64_t>::max();
    Bytes pattern(4096);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + i / 256);
    device_.put(kPartitionStart + kFatOffset, pattern);
    par_.length = kFatOffset + pattern.size();

    struct Case {
        uintptr_t type;
        uint64_t entry;
        uint32_t bytes;
        uint64_t fat_byte;  // where the read must start
    } cases[] = {
        {kBitmapTypeFat12, 3, 6, 4}, {kBitmapTypeFat12, 4, 6, 6},  {kBitmapTypeFat16, 3, 8, 6},
        {kBitmapTypeFat32, 3, 8, 12}, {kBitmapTypeFat32Alt, 1000, 96, 4000},
        {kBitmapTypeFat32, 1000, 97, kRefused},  // one byte past the partition's end
    };
    for (const Case& c : cases) {
        qv_file_system_init_info* inst = instance(c.type);
        Bytes buffer(c.bytes, 0xEE);
        uint32_t read = qv_get_fat_table_data(inst, buffer.data(), c.entry, c.bytes);
        if (c.fat_byte == kRefused) {
            EXPECT_EQ(read, 0u) << c.entry;
            continue;
        }
        ASSERT_EQ(read, c.bytes) << c.type << " " << c.entry;
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), pattern.begin() + static_cast<std::ptrdiff_t>(c.fat_byte)))
            << c.type << " " << c.entry;
    }

    // A short read returns what was read; other types and bad arguments nothing.
    device_.fail_begin = kPartitionStart + kFatOffset;
    device_.fail_end = device_.fail_begin + 1;
    Bytes buffer(16);
    EXPECT_EQ(qv_get_fat_table_data(instance(kBitmapTypeFat16), buffer.data(), 0, 16), 15u);
    EXPECT_EQ(qv_get_fat_table_data(instance(kBitmapTypeHfsPlus), buffer.data(), 0, 16), 0u);
    EXPECT_EQ(qv_get_fat_table_data(instance(kBitmapTypeFat16), buffer.data(), 0, 0), 0u);
    EXPECT_EQ(qv_get_fat_table_data(nullptr, buffer.data(), 0, 16), 0u);
}

}  // namespace
