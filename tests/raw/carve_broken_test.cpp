// A file whose structure breaks before its end (here a PNG whose chunk CRC
// fails because other data lies where the rest of it was): it is kept up to
// its last good chunk and marked broken, and what the break hid from the
// header search is searched again, with one walk or several.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "carve_loop.h"
#include "carve_samples.h"

namespace {

using carve_test::fixture;

struct Found {
    uint64_t start;
    uint64_t size;
    std::string extension;
    bool broken;
    bool operator==(const Found&) const = default;
};

class MemorySource : public carve::ByteSource {
public:
    explicit MemorySource(const std::vector<uint8_t>& disk) : disk_(disk) {}
    size_t read(uint64_t offset, uint8_t* buffer, size_t length) override {
        if (offset >= disk_.size()) return 0;
        length = std::min<size_t>(length, disk_.size() - offset);
        std::memcpy(buffer, disk_.data() + offset, length);
        return length;
    }

private:
    const std::vector<uint8_t>& disk_;
};

class ListSink : public carve::CarveSink {
public:
    bool stop_requested() override { return false; }
    void progress(uint64_t bytes) override { walked += bytes; }
    void finished(const carve::CarveFile& file, std::span<const carve::Run> runs) override {
        uint64_t total = 0;
        for (const carve::Run& run : runs) total += run.length;
        EXPECT_EQ(total, file.size);
        files.push_back(Found{file.start, file.size, file.extension ? file.extension : "", file.broken_at != 0});
    }
    std::vector<Found> files;
    uint64_t walked = 0;
};

struct AllKinds {
    std::vector<carve::KindStat> stats;
    carve::SignatureIndex index;
    AllKinds() {
        stats.reserve(carve::kind_table().size());
        for (const carve::Kind& kind : carve::kind_table()) {
            if (kind.enabled_by_default == 0) continue;
            stats.push_back({0, &kind, static_cast<uint32_t>(stats.size())});
            if (kind.signatures.empty()) index.add_signature(0, nullptr, 0, kind.header_test, &stats.back());
            for (const auto& sig : kind.signatures) {
                index.add_signature(sig.offset, sig.bytes, sig.length, kind.header_test, &stats.back());
            }
        }
        index.build();
    }
};

void append(std::vector<uint8_t>& disk, const std::vector<uint8_t>& bytes, size_t from = 0, size_t to = SIZE_MAX) {
    disk.insert(disk.end(), bytes.begin() + from, bytes.begin() + std::min(to, bytes.size()));
    disk.resize((disk.size() + 4095) / 4096 * 4096, 0);
}

TEST(CarveBroken, APngCutByOtherDataKeepsItsGoodChunksAndHidesNothing) {
    // plasma.png: IDAT chunks at 111, 32891 and 65671. Cut at 40960, in the
    // second one: its CRC fails, so the file keeps its first 32891 bytes.
    const std::vector<uint8_t> png = fixture("plasma.png");
    const std::vector<uint8_t> hidden = fixture("two_streams.ole");
    const std::vector<uint8_t> behind = fixture("small.ts");
    std::vector<uint8_t> disk(4096, 0);
    append(disk, png, 0, 40960);
    const uint64_t hidden_at = disk.size();
    append(disk, hidden);  // inside the span the cut chunk claimed
    std::mt19937 random(3);
    for (int i = 0; i < 8192; ++i) disk.push_back(static_cast<uint8_t>(random() & 0x7F));
    append(disk, png, 40960);
    const uint64_t behind_at = disk.size();
    append(disk, behind);
    disk.resize(disk.size() + 8192, 0);

    static const AllKinds kinds;
    const carve::Range range{0, disk.size() - 1};
    std::vector<Found> one;
    for (unsigned workers : {1u, 2u}) {
        for (uint64_t segment : {uint64_t{8 * 512}, uint64_t{64 << 10}}) {
            MemorySource source(disk);
            ListSink sink;
            carve::carve_ranges({&range, 1}, 512, kinds.index, source, sink, workers, segment);
            EXPECT_EQ(sink.walked, disk.size());
            if (workers == 1 && one.empty()) {
                one = sink.files;
                continue;
            }
            EXPECT_EQ(sink.files, one) << workers << " workers, segments of " << segment;
        }
    }
    const std::vector<Found> expected = {
        {4096, 32891, "png", true}, {hidden_at, hidden.size(), "doc", false}, {behind_at, behind.size(), "ts", false}};
    EXPECT_EQ(one, expected);
}

}  // namespace
