// The carving run on several threads against one walk of the same device:
// real sample files of many kinds between random bytes, zeros and text, cut
// into segments small enough that files, text runs and the gaps between
// them cross many segment boundaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "carve_loop.h"
#include "carve_run_helpers.h"
#include "carve_samples.h"

namespace {

using carve_test::AllKinds;
using carve_test::fixture;
using carve_test::MemorySource;

struct Found {
    uint64_t start;
    uint64_t size;
    std::string extension;
    std::vector<carve::Run> runs;
    bool operator==(const Found& other) const {
        return std::tie(start, size, extension) == std::tie(other.start, other.size, other.extension) &&
               runs.size() == other.runs.size() &&
               std::equal(runs.begin(), runs.end(), other.runs.begin(), [](const carve::Run& a, const carve::Run& b) {
                   return a.start == b.start && a.length == b.length;
               });
    }
};

// Asks to stop once `stop_after` bytes have been walked. The run never
// calls it from two threads at once.
class ListSink : public carve::CarveSink {
public:
    explicit ListSink(uint64_t stop_after = UINT64_MAX) : stop_after_(stop_after) {}
    bool stop_requested() override { return walked >= stop_after_; }
    void progress(uint64_t bytes) override { walked += bytes; }
    void finished(const carve::CarveFile& file, std::span<const carve::Run> runs) override {
        files.push_back(Found{file.start, file.size, file.extension ? file.extension : "",
                              std::vector<carve::Run>(runs.begin(), runs.end())});
    }
    std::vector<Found> files;
    uint64_t walked = 0;

private:
    uint64_t stop_after_;
};

// A WAVE file of `size` bytes (header and silence), its RIFF size saying so.
std::vector<uint8_t> wave(uint32_t size) {
    std::vector<uint8_t> file(size, 0);
    const uint32_t riff_size = size - 8;
    std::memcpy(file.data(), "RIFF", 4);
    std::memcpy(file.data() + 4, &riff_size, 4);
    std::memcpy(file.data() + 8, "WAVEfmt ", 8);
    return file;
}

// Inner headers at every block but the first two and the last: a walk that
// starts inside the outer file meets one of them, which the outer file's
// declared size hides from a walk from the start; the inner file's declared
// size then hides from that walk the sample behind the outer file.
std::vector<uint8_t> wave_in_wave(const std::vector<uint8_t>& behind) {
    std::vector<uint8_t> outer = wave(64 * 1024);
    const std::vector<uint8_t> inner = wave(1 << 20);
    for (size_t at = 1024; at + 512 < outer.size(); at += 512) {
        std::copy(inner.begin(), inner.begin() + 16, outer.begin() + at);
    }
    outer.resize(outer.size() + 8 * 1024, 0);
    outer.insert(outer.end(), behind.begin(), behind.end());
    return outer;
}

// The samples twice, in two orders, each behind a gap of random bytes,
// zeros or text, on 512-byte boundaries, and a file hidden inside another.
std::vector<uint8_t> mixed_disk() {
    const char* names[] = {"code_311.pyc",   "ffmpeg.flac",        "frag.mp4",          "palette.pcx",
                           "plasma.fits",    "small.m2ts",         "small.mxf",         "small.rm",
                           "small.ts",       "tiled.tif",          "three_sizes.ico",   "two_streams.ole",
                           "truecolour.pcx", "stereo_wasted.flac", "strip_per_row.tif", "small_audio.rm"};
    std::vector<std::vector<uint8_t>> samples;
    for (const char* name : names) samples.push_back(fixture(name));
    std::mt19937 random(11);
    std::vector<uint8_t> disk;
    for (int round = 0; round < 2; ++round) {
        if (round == 1) std::shuffle(samples.begin(), samples.end(), random);
        for (const std::vector<uint8_t>& sample : samples) {
            const size_t gap = 512 * (1 + random() % 24);
            switch (random() % 3) {
                case 0:
                    for (size_t i = 0; i < gap; ++i) disk.push_back(static_cast<uint8_t>(random()));
                    break;
                case 1: disk.resize(disk.size() + gap, 0); break;
                default: {
                    // Words, then zeros, or the sample right behind them:
                    // the text has no end of its own then.
                    const size_t zeros = random() % 2 == 0 ? 0 : 100;
                    const char* words[] = {"carve ", "the ", "disk\n", "block ", "of ", "files, "};
                    std::string text;
                    while (text.size() < gap - zeros) text += words[random() % std::size(words)];
                    disk.insert(disk.end(), text.begin(), text.begin() + static_cast<long>(gap - zeros));
                    disk.resize(disk.size() + zeros, 0);
                }
            }
            disk.insert(disk.end(), sample.begin(), sample.end());
            disk.resize((disk.size() + 511) / 512 * 512, 0);
        }
        if (round == 0) {
            const std::vector<uint8_t> hidden = wave_in_wave(samples[0]);
            disk.insert(disk.end(), hidden.begin(), hidden.end());
            disk.resize((disk.size() + 511) / 512 * 512, 0);
        }
    }
    return disk;
}

std::vector<Found> carve_with(const std::vector<uint8_t>& disk, std::span<const carve::Range> ranges, unsigned workers,
                              uint64_t segment_bytes, uint64_t stop_after = UINT64_MAX, bool* stopped = nullptr) {
    static const AllKinds kinds;
    MemorySource source(disk);
    ListSink sink(stop_after);
    const carve::LoopOutcome outcome =
        carve::carve_ranges(ranges, 512, kinds.index, source, sink, workers, segment_bytes);
    EXPECT_EQ(outcome.files, sink.files.size());
    if (stopped != nullptr) *stopped = outcome.stopped;
    if (stop_after == UINT64_MAX) {
        uint64_t total = 0;
        for (const carve::Range& range : ranges) total += (range.end - range.start) / 512 * 512 + 512;
        EXPECT_EQ(sink.walked, total) << "progress counts every block once";
    }
    return sink.files;
}

TEST(CarveParallel, SameFilesInTheSameOrderAsOneWalk) {
    const std::vector<uint8_t> disk = mixed_disk();
    const carve::Range whole{0, disk.size() - 1};
    // Two ranges with a hole, the second not ending on a block boundary.
    const uint64_t cut = disk.size() / 3 / 512 * 512;
    const carve::Range split[] = {{0, cut - 1}, {cut + 7 * 512, disk.size() - 301}};
    for (std::span<const carve::Range> ranges :
         {std::span<const carve::Range>(&whole, 1), std::span<const carve::Range>(split)}) {
        const std::vector<Found> one = carve_with(disk, ranges, 1, carve::kSegmentBytes);
        ASSERT_GT(one.size(), 30u);
        for (unsigned workers : {2u, 3u, 4u}) {
            for (uint64_t segment : {uint64_t{3 * 512}, uint64_t{37 * 512}, uint64_t{60 * 512}, uint64_t{128 * 512}}) {
                EXPECT_EQ(carve_with(disk, ranges, workers, segment), one)
                    << workers << " workers, segments of " << segment << " bytes, " << ranges.size() << " ranges";
            }
        }
    }
}

TEST(CarveParallel, AStopKeepsALeadingPartOfTheFilesOfOneWalk) {
    const std::vector<uint8_t> disk = mixed_disk();
    const carve::Range whole{0, disk.size() - 1};
    const std::vector<Found> one = carve_with(disk, {&whole, 1}, 1, carve::kSegmentBytes);
    for (uint64_t stop_after : {disk.size() / 8, disk.size() / 2}) {
        bool stopped = false;
        const std::vector<Found> part = carve_with(disk, {&whole, 1}, 2, 64 << 10, stop_after, &stopped);
        EXPECT_TRUE(stopped);
        ASSERT_LE(part.size(), one.size());
        EXPECT_TRUE(std::equal(part.begin(), part.end(), one.begin())) << "stopped after " << stop_after;
    }
}

}  // namespace
