// Helpers of the carving-run tests: a device in memory, and the signature
// index of every kind enabled by default.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "carve_loop.h"

namespace carve_test {

// Serves reads straight from the caller's vector, which is held by reference and so must outlive
// this object.
class MemorySource : public carve::ByteSource {
public:
    explicit MemorySource(const std::vector<uint8_t>& disk) : disk_(disk) {}
    size_t read(uint64_t offset, uint8_t* buffer, size_t length) override {
        // Checked first because the subtraction below would wrap for an offset past the end. With
        // 1000 bytes, a read of 512 at 900 returns 100.
        if (offset >= disk_.size()) return 0;
        length = std::min<size_t>(length, disk_.size() - offset);
        std::memcpy(buffer, disk_.data() + offset, length);
        return length;
    }

private:
    const std::vector<uint8_t>& disk_;
};

struct AllKinds {
    std::vector<carve::KindStat> stats;
    carve::SignatureIndex index;
    AllKinds() {
        // The index is handed pointers into stats, so the vector must not reallocate while it
        // grows.
        stats.reserve(carve::kind_table().size());
        for (const carve::Kind& kind : carve::kind_table()) {
            if (kind.enabled_by_default == 0) continue;
            // The last value is the position among the enabled kinds, not in the whole table.
            stats.push_back({0, &kind, static_cast<uint32_t>(stats.size())});
            if (kind.signatures.empty()) index.add_signature(0, nullptr, 0, kind.header_test, &stats.back());
            for (const auto& sig : kind.signatures) {
                index.add_signature(sig.offset, sig.bytes, sig.length, kind.header_test, &stats.back());
            }
        }
        index.build();
    }
};

}  // namespace carve_test
