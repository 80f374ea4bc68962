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

    bool has(size_t offset, size_t count) const { return offset <= data_.size() && count <= data_.size() - offset; }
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

// The same reads without a reader, for parsers that check a record's size
// once and then read its fields: a field that does not lie wholly inside
// the span reads as 0. Narrow fields come back as uint32_t so that shifting
// them never overflows an int.
inline uint32_t u8(Bytes data, size_t offset) { return ByteReader(data).u8(offset); }
inline uint32_t le16(Bytes data, size_t offset) { return ByteReader(data).le16(offset); }
inline uint32_t le32(Bytes data, size_t offset) { return ByteReader(data).le32(offset); }
inline uint64_t le64(Bytes data, size_t offset) { return ByteReader(data).le64(offset); }
inline uint32_t be16(Bytes data, size_t offset) { return ByteReader(data).be16(offset); }
inline uint32_t be32(Bytes data, size_t offset) { return ByteReader(data).be32(offset); }
inline uint64_t be64(Bytes data, size_t offset) {
    ByteReader reader(data);
    const uint64_t high = reader.be32(offset);
    const uint64_t low = reader.be32(offset + 4);
    return reader.ok() ? high << 32 | low : 0;
}

// Unchecked readers for hot loops (the carver's) whose callers have
// proved that the whole field lies in their buffer.
namespace unchecked {

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t le64(const uint8_t* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}
inline uint64_t be64(const uint8_t* p) { return static_cast<uint64_t>(be32(p)) << 32 | be32(p + 4); }

}  // namespace unchecked

}  // namespace common
