// What the table readers read from: a disk of a known length and sector
// size. The device reader implements it over the engine's dev_read; tests
// and the fuzz target use MemorySource over a byte buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace ptable {

inline bool usable_sector_size(uint32_t size) { return size >= 512 && size <= 65536 && (size & (size - 1)) == 0; }

class SectorSource {
public:
    // A sector size that is not a power of two from 512 to 64 KiB is read as 512.
    SectorSource(uint64_t disk_bytes, uint32_t sector_size)
        : disk_bytes_(disk_bytes), sector_size_(usable_sector_size(sector_size) ? sector_size : 512) {}
    virtual ~SectorSource() = default;

    uint64_t disk_bytes() const { return disk_bytes_; }
    uint32_t sector_size() const { return sector_size_; }
    uint64_t sector_count() const { return disk_bytes_ / sector_size_; }

    // Whether [offset, offset + count) lies on the disk.
    bool on_disk(uint64_t offset, uint64_t count) const {
        return offset <= disk_bytes_ && count <= disk_bytes_ - offset;
    }

    // count bytes at a byte offset; nullopt when the range leaves the disk
    // or the device delivers fewer bytes.
    std::optional<std::vector<std::byte>> read(uint64_t offset, size_t count) {
        if (!on_disk(offset, count)) return std::nullopt;
        std::vector<std::byte> buffer(count);
        if (!read_into(offset, buffer)) return std::nullopt;
        return buffer;
    }
    std::optional<std::vector<std::byte>> read_sector(uint64_t lba) {
        if (lba >= sector_count()) return std::nullopt;
        return read(lba * sector_size_, sector_size_);
    }

protected:
    // Fills `out` from the byte offset; the range is already known to be on the disk.
    virtual bool read_into(uint64_t offset, std::span<std::byte> out) = 0;

private:
    uint64_t disk_bytes_;
    uint32_t sector_size_;
};

class MemorySource : public SectorSource {
public:
    MemorySource(std::span<const std::byte> image, uint32_t sector_size)
        : SectorSource(image.size(), sector_size), image_(image) {}

protected:
    bool read_into(uint64_t offset, std::span<std::byte> out) override {
        std::memcpy(out.data(), image_.data() + offset, out.size());
        return true;
    }

private:
    std::span<const std::byte> image_;
};

}  // namespace ptable
