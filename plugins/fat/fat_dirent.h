// FAT directory entries: the 32-byte short (8.3) entry, long-name parts,
// name formatting and comparison. Pure functions over bytes, so that they
// can be tested and fuzzed without a device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace fat {

inline constexpr size_t kEntryBytes = 32;
// Names stored in the scan tree are cut to this many bytes.
inline constexpr size_t kMaxNameBytes = 200;
// A long name has at most 255 characters in at most 20 parts.
inline constexpr size_t kMaxLongNameParts = 20;

inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrLabel = 0x08;
inline constexpr uint8_t kAttrFolder = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;
inline constexpr uint8_t kAttrLongName = 0x0F;
inline constexpr uint8_t kDeletedMark = 0xE5;

enum class EntryKind {
    End,       // first byte 0: no entry here or after
    LongName,  // a part of a long name
    Label,     // the volume label
    Dot,       // "." or ".."
    Item,      // a file or a folder, whatever its other attribute bits
};

// The kind of the 32 bytes at the start of `entry` (End when shorter).
EntryKind entry_kind(std::span<const std::byte> entry);

struct ShortEntry {
    std::array<uint8_t, 11> name{};
    uint8_t attributes = 0;
    uint8_t case_flags = 0;  // bit 0x08 base in lower case, 0x10 extension
    bool deleted = false;
    bool folder = false;
    uint32_t first_cluster = 0;
    uint32_t size = 0;
    uint64_t stamp = 0;  // see entry_stamp
};

ShortEntry decode_short(std::span<const std::byte> entry);

// The creation stamp packed as (date << 24) | (time << 8) | hundredths;
// the last-write stamp when the optional creation date is not set.
uint64_t entry_stamp(std::span<const std::byte> entry);

struct StampParts {
    uint16_t year = 0;
    uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
    uint16_t sub_second = 0;
};
StampParts decode_stamp(uint64_t stamp);

// The checksum a long name's parts carry of their short entry's 11 bytes.
uint8_t short_name_checksum(const std::array<uint8_t, 11>& name);

// The 8.3 name as UTF-8: "NAME.EXT", no dot for a blank extension, lower
// case where the entry's case flags say so; a deleted entry's first byte
// reads "_". Bytes that are not valid UTF-8 are read as code page 437.
std::string format_short_name(const ShortEntry& entry);

// Collects the parts of a long name as they come, last part first, and
// hands the name over only to the short entry they belong to.
class LongNameCollector {
public:
    void clear();
    bool empty() const { return parts_ == 0; }
    void add(std::span<const std::byte> part);
    // The collected name when it belongs to `entry` (checksum and, for live
    // parts, a complete sequence); empty otherwise. Clears the collector.
    std::u16string take(const ShortEntry& entry);

private:
    std::u16string units_;
    size_t parts_ = 0;
    uint8_t checksum_ = 0;
    int expected_ = 0;  // live parts: next ordinal wanted; 0 complete
    bool deleted_ = false;
    bool broken_ = false;
};

// Long names cut to kMaxNameBytes as UTF-16LE bytes (no split pair).
std::string utf16_to_bytes(std::u16string_view name);

// Whole-name comparisons as FAT makes them: case-insensitive.
bool short_name_matches(std::string_view formatted, std::string_view wanted);
bool long_name_matches(std::u16string_view name, std::string_view wanted);

}  // namespace fat
