// Bounded little- and big-endian readers over on-disk bytes. A field that
// does not lie wholly inside the span reads as 0 and clears ok(), so a
// parser can decode a record and check once that every field was present.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace common {

using Bytes = std::span<const std::byte>;

class ByteReader {
public:
    explicit ByteReader(Bytes data) : data_(data) {}

    bool has(size_t offset, size_t count) const {
        return offset <= data_.size() && count <= data_.size() - offset;
    }
    bool ok() const { return ok_; }
    size_t size() const { return data_.size(); }

    uint8_t u8(size_t offset) { return has(offset, 1) ? byte(offset) : fail<uint8_t>(); }
    uint16_t le16(size_t offset) { return static_cast<uint16_t>(little(offset, 2)); }
    uint32_t le32(size_t offset) { return static_cast<uint32_t>(little(offset, 4)); }
    uint64_t le64(size_t offset) { return little(offset, 8); }
    uint16_t be16(size_t offset) { return static_cast<uint16_t>(big(offset, 2)); }
    uint32_t be32(size_t offset) { return static_cast<uint32_t>(big(offset, 4)); }

    // The bytes [offset, offset + count), or an empty span (and !ok()).
    Bytes sub(size_t offset, size_t count) {
        if (!has(offset, count)) return fail<Bytes>();
        return data_.subspan(offset, count);
    }

private:
    uint8_t byte(size_t offset) const { return static_cast<uint8_t>(data_[offset]); }

    uint64_t little(size_t offset, size_t width) {
        if (!has(offset, width)) return fail<uint64_t>();
        uint64_t value = 0;
        for (size_t i = width; i-- > 0;) value = (value << 8) | byte(offset + i);
        return value;
    }
    uint64_t big(size_t offset, size_t width) {
        if (!has(offset, width)) return fail<uint64_t>();
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i) value = (value << 8) | byte(offset + i);
        return value;
    }
    template <typename T>
    T fail() {
        ok_ = false;
        return T{};
    }

    Bytes data_;
    bool ok_ = true;
};

}  // namespace common
