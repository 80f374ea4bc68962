// Fuzz target: the signature look-up and every header and data test of the
// carver. The first input byte picks the mode:
//   even: the input is a disk; the whole carving loop walks it with every
//         kind enabled (block size 512 or 4096 by bit 1); with bit 2 set,
//         two threads carve it again in segments of three blocks and must
//         find the same files; broken files look for their rest in it;
//   odd:  the input is a block; every kind's header test sees it (with the
//         rest of the read size zero), and when one accepts, its data tests
//         follow the input's bytes block by block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "carve_join.h"
#include "carve_loop.h"

namespace {

class Source : public carve::ByteSource {
public:
    Source(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t read(uint64_t offset, uint8_t* buffer, size_t length) override {
        if (offset >= size_) return 0;
        length = std::min<size_t>(length, size_ - offset);
        std::memcpy(buffer, data_ + offset, length);
        return length;
    }

private:
    const uint8_t* data_;
    size_t size_;
};

class Sink : public carve::CarveSink {
public:
    bool stop_requested() override { return false; }
    void progress(uint64_t) override {}
    void finished(const carve::CarveFile& file, std::span<const carve::Run> runs) override {
        uint64_t total = 0;
        for (const carve::Run& run : runs) total += run.length;
        if (total != file.size || file.extension == nullptr) __builtin_trap();
        found.push_back({file.start, file.size});
        if (file.broken_at != 0 && !runs.empty()) {
            broken.push_back(file);
            broken.back().decoder = nullptr;
            broken.back().release = nullptr;
            firsts.push_back(runs.front().start);
        }
    }
    std::vector<std::pair<uint64_t, uint64_t>> found;  // start, size
    std::vector<carve::CarveFile> broken;
    std::vector<uint64_t> firsts;
};

struct AllKinds {
    std::vector<carve::KindStat> stats;
    carve::SignatureIndex index;
    AllKinds() {
        const auto kinds = carve::kind_table();
        stats.reserve(kinds.size());
        for (const carve::Kind& kind : kinds) {
            stats.push_back({0, &kind, static_cast<uint32_t>(stats.size())});
            if (kind.signatures.empty()) index.add_signature(0, nullptr, 0, kind.header_test, &stats.back());
            for (const auto& sig : kind.signatures) {
                index.add_signature(sig.offset, sig.bytes, sig.length, kind.header_test, &stats.back());
            }
        }
        index.build();
    }
};

void walk_disk(const AllKinds& all, const uint8_t* data, size_t size, uint32_t block, bool threads) {
    Source source(data, size);
    Sink sink;
    const carve::Range range{0, size == 0 ? 0 : size - 1};
    carve::carve_ranges({&range, 1}, block, all.index, source, sink);
    // Broken files look for their rest in the input (nothing claimed).
    for (size_t i = 0; i < sink.broken.size(); ++i) {
        std::vector<carve::Run> pieces;
        const carve::JoinSpace space(source, {}, block, sink.firsts[i], size, size);
        if (carve::join_broken(&sink.broken[i], &pieces, space)) {
            uint64_t total = 0;
            for (const carve::Run& run : pieces) total += run.length;
            if (total != sink.broken[i].size) __builtin_trap();
        }
    }
    if (!threads) return;
    Sink parallel;
    carve::carve_ranges({&range, 1}, block, all.index, source, parallel, 2, 3 * block);
    if (parallel.found != sink.found) __builtin_trap();
}

void follow_each_kind(const AllKinds& all, const uint8_t* data, size_t size) {
    constexpr uint32_t kBlock = 512;
    const size_t blocks = (size + kBlock - 1) / kBlock;
    // Old data in front, the input, then zeros up to the read size.
    std::vector<uint8_t> buffer(kBlock + blocks * kBlock + carve::kMinimumReadSize, 0);
    std::memcpy(buffer.data() + kBlock, data, size);
    carve::CarveFile none = {};
    for (const carve::KindStat& stat : all.stats) {
        carve::CarveFile file = {};
        file.kind = &stat;
        if (stat.kind->header_test(buffer.data() + kBlock, carve::kMinimumReadSize, 1, &none, &file) == 0) continue;
        if (file.extension == nullptr) __builtin_trap();
        for (size_t b = 0; b < blocks && file.data_test != nullptr; ++b) {
            const int result = file.data_test(buffer.data() + b * kBlock, 2 * kBlock, &file);
            file.size += kBlock;
            if (result == 2) break;
        }
        if (file.final_test != nullptr) file.final_test(&file);
        carve::release_decoder(&file);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const AllKinds all;
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    if ((mode & 1) == 0) {
        walk_disk(all, data + 1, size - 1, (mode & 2) != 0 ? 4096 : 512, (mode & 4) != 0);
    } else {
        follow_each_kind(all, data + 1, size - 1);
    }
    return 0;
}
