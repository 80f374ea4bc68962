// The framework's allocation bitmaps: the builder turns what an instance's
// decoder reports into a sorted list of free runs, and the questions the
// plug-ins ask of that list. The decoder here reads a map of units the
// test sets ('.' free, '#' used), and can be held at a gate.
#include "volfw/bitmap_oper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corehub.h"
#include "run_sink.h"

namespace {

using testing_support::Span;

// The allocation map the decoder hook reads: one character per unit.
class UnitMap {
public:
    std::string units;

    void close_gate() {
        std::lock_guard<std::mutex> hold(mutex_);
        gate_open_ = false;
    }
    void open_gate() {
        std::lock_guard<std::mutex> hold(mutex_);
        gate_open_ = true;
        changed_.notify_all();
    }
    // Returns once the decoder is waiting at (or has passed) the gate.
    void wait_until_decoding() {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [this] { return decoding_; });
    }

    void decode(uint64_t first, uint64_t count, const qv_run_sink& sink) {
        {
            std::unique_lock<std::mutex> hold(mutex_);
            decoding_ = true;
            changed_.notify_all();
            changed_.wait(hold, [this] { return gate_open_; });
        }
        for (uint64_t unit = first; unit < first + count; ++unit) {
            if (unit < units.size() && units[unit] == '.') {
                sink.add_free(sink.context, unit, 1);
            } else {
                sink.add_used(sink.context);
            }
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool gate_open_ = true;
    bool decoding_ = false;
};

UnitMap* g_map = nullptr;

void decode_test_map(qv_file_system_init_info*, uint64_t first, uint64_t count, const qv_run_sink* sink) {
    g_map->decode(first, count, *sink);
}

// count units, free where free_at(unit) holds.
template <typename FreeAt>
std::string unit_map(size_t count, FreeAt free_at) {
    std::string units(count, '#');
    for (size_t i = 0; i < count; ++i) units[i] = free_at(i) ? '.' : '#';
    return units;
}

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

class Bitmap : public ::testing::Test {
protected:
    void SetUp() override { g_map = &map_; }

    void TearDown() override {
        map_.open_gate();
        for (qv_file_system_init_info* inst : instances_) {
            free_bitmap(inst);
            qv_free(inst);
        }
        g_map = nullptr;
    }

    qv_file_system_init_info* instance(bool with_map = true) {
        auto* inst = static_cast<qv_file_system_init_info*>(qv_malloc(sizeof(qv_file_system_init_info)));
        inst->partition = &par_;
        inst->block_size = 512;
        if (with_map) inst->hooks.decode_allocation = decode_test_map;
        instances_.push_back(inst);
        return inst;
    }

    // Sets the map and starts the builder over units first .. first + count - 1.
    qv_file_system_init_info* build(const std::string& units, uint64_t first, uint64_t count, uint64_t limit = 0) {
        map_.units = units;
        qv_file_system_init_info* inst = instance();
        inst->hooks.unit_limit = limit;
        EXPECT_EQ(start_bitmap_build(inst, first, count), 0u);
        return inst;
    }

    static uint64_t free_count(qv_file_system_init_info* inst) {
        uint64_t count = std::numeric_limits<uint64_t>::max();
        EXPECT_EQ(free_unit_count(inst, &count), 1u);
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
        return run_free_answer(inst, &run);
    }

    UnitMap map_;
    par_info par_{};

private:
    std::vector<qv_file_system_init_info*> instances_;
};

// ---- Building ----------------------------------------------------------------

constexpr uint64_t kNoMiddle = std::numeric_limits<uint64_t>::max();

TEST_F(Bitmap, FreeRunsJoinWhatTheDecoderReports) {
    const struct {
        const char* name;
        std::string units;
        uint64_t first, count, limit;
        std::vector<Span> runs;
        uint64_t middle;  // start of the expected middle node
    } cases[] = {
        {"mixed", "##..#.", 0, 6, 0, {{2, 2}, {5, 1}}, 5},
        {"all used", "######", 0, 6, 0, {}, kNoMiddle},
        {"a used unit splits runs", "..#..##...", 0, 10, 0, {{0, 2}, {3, 2}, {7, 3}}, 7},
        {"the range asked only", "..........", 3, 4, 0, {{3, 4}}, kNoMiddle},
        // A range past what the map can describe is cut to it.
        {"cut to the unit limit", "..........", 0, 10, 6, {{0, 6}}, kNoMiddle},
        {"a long run", unit_map(5000, [](size_t u) { return u >= 100; }), 0, 5000, 0, {{100, 4900}}, kNoMiddle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qv_file_system_init_info* inst = build(c.units, c.first, c.count, c.limit);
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
    }
}

TEST_F(Bitmap, FreeByteRangesMapUnitsThroughTheHooks) {
    // Units of 4 KiB from byte 1 MiB + 8 KiB of a partition at 1 MiB,
    // numbered from 2 as FAT clusters are; the device ends inside unit 9.
    constexpr uint64_t kUnit = 4096, kBase = (1u << 20) + 8192;
    par_.start = 1u << 20;
    qv_file_system_init_info* inst = build("..##..#...", 0, 10);
    inst->unit_shift = 12;
    inst->hooks.first_unit = 2;
    inst->hooks.units_offset = 8192;
    std::vector<Span> ranges;
    const uint64_t device_size = kBase + 7 * kUnit + 100;
    ASSERT_TRUE(visit_free_byte_ranges(
        inst, device_size,
        [](void* context, uint64_t start, uint64_t length) {
            static_cast<std::vector<Span>*>(context)->push_back({start, length});
        },
        &ranges));
    // Units 0 and 1 lie before the first unit and are left out.
    EXPECT_EQ(ranges, (std::vector<Span>{{kBase + 2 * kUnit, 2 * kUnit}, {kBase + 5 * kUnit, 2 * kUnit + 100}}));
    EXPECT_EQ(unit_at_device_offset(inst, kBase + 5 * kUnit + 17), 7u);
    uint64_t offset = 0;
    EXPECT_TRUE(unit_device_offset(inst, 7, &offset));
    EXPECT_EQ(offset, kBase + 5 * kUnit);
    EXPECT_FALSE(unit_device_offset(inst, 1, &offset));
    EXPECT_FALSE(unit_device_offset(inst, std::numeric_limits<uint64_t>::max(), &offset));
    EXPECT_FALSE(visit_free_byte_ranges(
        instance(false), device_size, [](void*, uint64_t, uint64_t) {}, nullptr));
}

// ---- Questions --------------------------------------------------------------

// Free runs {10, 5 units} and {20, 3 units} among units 0..29.
class BitmapQuestions : public Bitmap {
protected:
    void SetUp() override {
        Bitmap::SetUp();
        inst_ = build(unit_map(30, [](size_t c) { return (c >= 10 && c < 15) || (c >= 20 && c < 23); }), 0, 30);
        ASSERT_EQ(built_runs(inst_), (std::vector<Span>{{10, 5}, {20, 3}}));
    }
    qv_file_system_init_info* inst_ = nullptr;
};

TEST_F(BitmapQuestions, RunIsFreeOnlyWhenOneFreeRunHoldsAllOfIt) {
    struct Case {
        uint64_t start, count;
        int answer;
    } cases[] = {
        {10, 5, 1}, {11, 2, 1},
        {14, 1, 1},              // the last unit of a free run
        {22, 1, 1}, {12, 4, 2},  // starts inside, ends past the run
        {9, 2, 2},  {15, 1, 2},
        {0, 1, 2},  {14, 7, 2},  // spans the gap between runs
        {40, 1, 2}, {std::numeric_limits<uint64_t>::max(), 2, 2},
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
        {12, 21, true, {{15, 5}}},          // both ends inside free runs
        {0, 15, true, {{0, 10}, {15, 1}}},  // the last unit right after a free run is used
        {0, 14, true, {{0, 10}}},
        {10, 14, true, {}},
        {25, 20, true, {}},  // an empty range
    };
    for (const Case& c : cases) {
        qv_bit_run* used = used_runs(inst_, c.last, c.first, c.forward);
        EXPECT_EQ(runs_of(used), c.used) << c.first << ".." << c.last << (c.forward ? " forward" : " backward");
        free_list(used);
    }
}

TEST_F(Bitmap, UsedRunsOfAVolumeWithoutFreeUnitsCoverTheRange) {
    qv_file_system_init_info* inst = build("####", 0, 4);
    qv_bit_run* used = used_runs(inst, 5, 2, true);
    EXPECT_EQ(runs_of(used), (std::vector<Span>{{2, 4}}));
    free_list(used);
}

// Single free units at every multiple of 3: a long list whose upper half
// is searched from the middle node.
TEST_F(Bitmap, SearchFindsTheRightRunInBothHalves) {
    constexpr size_t kUnits = 2000;
    qv_file_system_init_info* inst = build(unit_map(kUnits, [](size_t c) { return c >= 2 && c % 3 == 0; }), 0, kUnits);
    ASSERT_EQ(free_count(inst), (kUnits - 1) / 3);
    ASSERT_NE(inst->bitmap_middle, nullptr);
    EXPECT_EQ(inst->bitmap_middle->start, 1002u);
    for (uint64_t unit = 0; unit < kUnits; ++unit) {
        ASSERT_EQ(ask(inst, unit, 1), unit >= 3 && unit % 3 == 0 ? 1 : 2) << unit;
        const qv_bit_run* last = find_free_run(inst, unit, 1);
        const qv_bit_run* before = find_free_run(inst, unit, 0);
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
    map_.close_gate();
    qv_file_system_init_info* inst = build(unit_map(600, [](size_t c) { return c >= 2; }), 0, 600);
    map_.wait_until_decoding();  // the builder is inside the decoder

    std::atomic<bool> answered{false};
    uint64_t count = 0;
    std::thread asker([&] {
        free_unit_count(inst, &count);
        answered = true;
    });
    // Room for a question that does not wait to return early; the check
    // below holds however long this takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(answered);
    map_.open_gate();
    asker.join();
    EXPECT_EQ(count, 598u);
}

TEST_F(Bitmap, InstancesWithoutABitmapAnswerAtOnce) {
    qv_file_system_init_info* never_built = instance();
    EXPECT_EQ(free_count(never_built), 0u);
    EXPECT_EQ(ask(never_built, 2, 1), 2);
    qv_bit_run* used = used_runs(never_built, 9, 2, true);
    EXPECT_EQ(runs_of(used), (std::vector<Span>{{2, 8}}));
    free_list(used);

    qv_block_info run{};
    uint64_t count = 0;
    EXPECT_EQ(run_free_answer(nullptr, &run), 0);
    EXPECT_EQ(run_free_answer(never_built, nullptr), 0);
    EXPECT_EQ(free_unit_count(nullptr, &count), 0u);
    EXPECT_EQ(used_runs(nullptr, 9, 2, true), nullptr);
    EXPECT_EQ(start_bitmap_build(nullptr, 0, 10), 0u);
    EXPECT_EQ(free_bitmap(nullptr), 0u);
}

// ---- Rebuilding and freeing ---------------------------------------------------

TEST_F(Bitmap, RebuildReusesTheListAndFreeingStartsOver) {
    const auto every_other = unit_map(400, [](size_t c) { return c >= 2 && c % 2 == 0; });  // 199 runs
    const auto two_runs = unit_map(400, [](size_t c) { return (c >= 2 && c < 100) || c >= 300; });
    qv_file_system_init_info* inst = build(every_other, 0, 400);
    ASSERT_EQ(free_count(inst), 199u);

    // Fewer runs than nodes: the spare nodes are freed (a leak shows under ASan).
    map_.units = two_runs;
    ASSERT_EQ(start_bitmap_build(inst, 0, 400), 0u);
    EXPECT_EQ(built_runs(inst), (std::vector<Span>{{2, 98}, {300, 100}}));
    // More runs than nodes.
    map_.units = every_other;
    ASSERT_EQ(start_bitmap_build(inst, 0, 400), 0u);
    EXPECT_EQ(free_count(inst), 199u);
    EXPECT_EQ(built_runs(inst).size(), 199u);

    EXPECT_EQ(free_bitmap(inst), 1u);
    EXPECT_EQ(inst->bitmap_list, nullptr);
    EXPECT_EQ(inst->bitmap_middle, nullptr);
    EXPECT_EQ(inst->bitmap_thread, 0u);
    EXPECT_EQ(inst->bitmap_joined, 0);
    EXPECT_EQ(inst->bitmap_lock.lock_ops, nullptr);
    EXPECT_EQ(free_count(inst), 0u);
    EXPECT_EQ(ask(inst, 2, 1), 2);

    map_.units = two_runs;
    ASSERT_EQ(start_bitmap_build(inst, 0, 400), 0u);
    EXPECT_EQ(built_runs(inst), (std::vector<Span>{{2, 98}, {300, 100}}));
}

}  // namespace
