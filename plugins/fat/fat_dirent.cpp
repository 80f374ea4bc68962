// FAT directory entries: kinds, short entries, long names, names.
#include "fat_dirent.h"

#include <algorithm>

#include "fat_boot.h"
#include "utf_codec.h"

namespace fat {
namespace {

namespace utf = common::utf;

// Code page 437, bytes 0x80 to 0xFF.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Offsets of the 13 UTF-16 characters of a long-name part.
constexpr size_t kPartChars[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Simple upper-case folding for the scripts FAT names commonly use.
char16_t fold(char16_t c) {
    // ASCII letters come first: 'a' (0x61) becomes 'A' (0x41).
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
    // Three ranges whose capitals lie 0x20 lower: Latin-1, Greek and Cyrillic. The two exceptions
    // are no such pairs: 0xF7 is the division sign, and 0x3C2, the final sigma, has no capital at
    // 0x3A2.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) ||
        (c >= 0x430 && c <= 0x44F)) {
        return static_cast<char16_t>(c - 0x20);
    }
    // These Cyrillic letters have their capitals 0x50 lower, so 0x451 becomes 0x401.
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
    if (c >= 0x100 && c <= 0x17F && (c & 1) != 0 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F)
        return static_cast<char16_t>(c - 1);  // Latin Extended-A pairs (most are even upper, odd lower)
    // The capital of this letter lies outside Latin-1, so it cannot share the 0x20 step; that
    // would give 0xDF, another letter.
    if (c == 0xFF) return 0x178;
    return c;
}

}  // namespace

// Sorts an entry by its first byte and attributes. Deletion plays no part: an entry marked 0xE5
// still gets the kind its attributes give. A span too short for an entry counts as the end of the
// folder, so a scan stops there.
EntryKind entry_kind(std::span<const std::byte> entry) {
    if (entry.size() < kEntryBytes) return EntryKind::End;
    const uint8_t first = u8(entry, 0);
    const uint8_t attributes = u8(entry, 11);
    if (first == 0) return EntryKind::End;
    // Has to come before the label test, because the long-name attribute value includes the label
    // bit.
    if ((attributes & 0x3F) == kAttrLongName) return EntryKind::LongName;
    if ((attributes & kAttrLabel) != 0) return EntryKind::Label;
    if (first == '.') {
        bool dot = true;
        const size_t dots = u8(entry, 1) == '.' ? 2 : 1;
        // Only one or two dots padded with spaces are the folder's own links; a dot followed by
        // anything else stays an ordinary item.
        for (size_t i = dots; i < 11; ++i) dot = dot && u8(entry, i) == ' ';
        if (dot) return EntryKind::Dot;
    }
    return EntryKind::Item;
}

ShortEntry decode_short(std::span<const std::byte> entry) {
    ShortEntry e;
    for (size_t i = 0; i < 11; ++i) e.name[i] = u8(entry, i);
    e.attributes = u8(entry, 11);
    e.case_flags = u8(entry, 12);
    e.deleted = e.name[0] == kDeletedMark;
    e.folder = (e.attributes & kAttrFolder) != 0;
    // The cluster number is split on disk: a high word of 0x0001 and a low word of 0x2345 give
    // 0x00012345.
    e.first_cluster = le16(entry, 20) << 16 | le16(entry, 26);
    e.size = le32(entry, 28);
    e.stamp = entry_stamp(entry);
    return e;
}

// Packs the date from bit 24 up, the time from bit 8 up and the fine part in the low byte, so
// later moments compare greater. An entry with no creation date falls back to its last write,
// whose fine part is 0.
uint64_t entry_stamp(std::span<const std::byte> entry) {
    const uint64_t created = le16(entry, 16);
    if (created != 0) return created << 24 | uint64_t{le16(entry, 14)} << 8 | u8(entry, 13);
    return uint64_t{le16(entry, 24)} << 24 | uint64_t{le16(entry, 22)} << 8;
}

// Takes apart what entry_stamp packs. Years count from 1980, so a year field of 20 is 2000, and
// seconds are stored in steps of two. A month or day of 0 is raised to 1, so a zero stamp becomes
// the first day of 1980.
StampParts decode_stamp(uint64_t t) {
    StampParts p;
    p.year = static_cast<uint16_t>(((t >> 33) & 0x7F) + 1980);
    p.month = static_cast<uint8_t>((t >> 29) & 0x0F);
    if (p.month == 0) p.month = 1;
    p.day = static_cast<uint8_t>((t >> 24) & 0x1F);
    if (p.day == 0) p.day = 1;
    p.hour = static_cast<uint8_t>((t >> 19) & 0x1F);
    p.minute = static_cast<uint8_t>((t >> 13) & 0x3F);
    p.second = static_cast<uint8_t>(((t >> 8) & 0x1F) * 2);
    // Even a low byte of 255 gives 25500, which fits 16 bits.
    p.sub_second = static_cast<uint16_t>((t & 0xFF) * 100);
    return p;
}

// Rotates the sum right by one bit, then adds the next byte modulo 256, so the order of the
// characters counts: 'A' gives 0x41, which rotates to 0xA0, and adding 'B' makes 0xE2.
uint8_t short_name_checksum(const std::array<uint8_t, 11>& name) {
    uint8_t sum = 0;
    for (uint8_t c : name) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + c);
    return sum;
}

std::string format_short_name(const ShortEntry& entry) {
    std::array<uint8_t, 11> n = entry.name;
    if (n[0] == 0x05) n[0] = kDeletedMark;  // 0x05 stands for a real 0xE5 first character
    // The real first character is lost once the mark overwrites it, so a placeholder is shown.
    if (entry.deleted) n[0] = '_';
    size_t base_end = 8, ext_end = 11;
    while (base_end > 0 && n[base_end - 1] == ' ') --base_end;
    while (ext_end > 8 && n[ext_end - 1] == ' ') --ext_end;
    std::string raw;
    auto put = [&](size_t from, size_t to, bool lower) {
        for (size_t i = from; i < to; ++i) {
            char c = static_cast<char>(n[i]);
            if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
            raw.push_back(c);
        }
    };
    // The stored name is upper case; bit 0x08 asks for a lower-case base and 0x10 for a lower-case
    // extension. "README  TXT" with both set comes out as "readme.txt".
    put(0, base_end, (entry.case_flags & 0x08) != 0);
    if (ext_end > 8) {
        raw.push_back('.');
        put(8, ext_end, (entry.case_flags & 0x10) != 0);
    }
    std::u16string ignored;
    // The conversion serves only as a test: bytes that already form valid UTF-8, plain ASCII
    // included, are kept. Otherwise the whole name is read as code page 437, where 0x81 becomes
    // U+00FC.
    if (utf::utf8_to_utf16(raw, ignored, utf::Bad::stop)) return raw;
    std::string converted;
    for (char c : raw) {
        const auto b = static_cast<uint8_t>(c);
        utf::append_utf8(converted, b < 0x80 ? b : kCp437High[b - 0x80]);
    }
    return converted;
}

void LongNameCollector::clear() {
    units_.clear();
    parts_ = 0;
    checksum_ = 0;
    expected_ = 0;
    deleted_ = false;
    broken_ = false;
}

// Expects the parts in disk order, the last part of the name first. The one with bit 0x40 starts a
// name and sets the countdown: 0x43, 0x02, 0x01 leave expected_ at 0. Anything out of step marks
// the name broken until a new start or a deleted part clears it.
void LongNameCollector::add(std::span<const std::byte> part) {
    if (part.size() < kEntryBytes) return;
    const uint8_t first = u8(part, 0);
    const uint8_t checksum = u8(part, 13);
    const bool deleted = first == kDeletedMark;
    const int ordinal = first & 0x1F;
    if (deleted) {
        // A deleted part has lost its ordinal: parts of one name are
        // recognised by their common checksum.
        if (parts_ == 0 || !deleted_ || checksum != checksum_) {
            clear();
            deleted_ = true;
            checksum_ = checksum;
        }
    } else if ((first & 0x40) != 0) {
        clear();
        checksum_ = checksum;
        expected_ = ordinal;
        if (ordinal == 0 || ordinal > static_cast<int>(kMaxLongNameParts)) broken_ = true;
    } else if (parts_ == 0 || deleted_ || checksum != checksum_ || ordinal != expected_) {
        clear();  // a part out of sequence: the name is lost
        broken_ = true;
        parts_ = 1;
        return;
    }
    // Tested for deleted parts too, which have no ordinal to limit their number.
    if (parts_ >= kMaxLongNameParts) broken_ = true;
    ++parts_;
    if (!deleted) --expected_;
    std::u16string piece;
    for (size_t at : kPartChars) {
        const auto c = static_cast<char16_t>(le16(part, at));
        // A zero ends the name and 0xFFFF fills the rest of its last part, so neither belongs to
        // the text.
        if (c == 0x0000 || c == 0xFFFF) break;
        piece.push_back(c);
    }
    // Later parts hold earlier text, hence the insertion at the front.
    if (!broken_) units_.insert(0, piece);
}

std::u16string LongNameCollector::take(const ShortEntry& entry) {
    std::u16string name;
    bool belongs = parts_ != 0 && !broken_ && !units_.empty() && deleted_ == entry.deleted;
    if (belongs && !entry.deleted) {
        // A zero countdown proves that the part with ordinal 1 was seen; the checksum then ties
        // the parts to this very short entry.
        belongs = expected_ == 0 && short_name_checksum(entry.name) == checksum_;
    } else if (belongs) {
        // The deleted short entry lost its first byte; the parts belong to
        // it when some first byte gives their checksum.
        std::array<uint8_t, 11> probe = entry.name;
        belongs = false;
        for (int first = 0; first < 256 && !belongs; ++first) {
            probe[0] = static_cast<uint8_t>(first);
            belongs = short_name_checksum(probe) == checksum_;
        }
    }
    if (belongs) name = units_;
    // Runs whether or not the name fitted, so no part can be carried over to the next entry.
    clear();
    return name;
}

// The limit is halved because each UTF-16 unit takes two bytes.
std::string utf16_to_bytes(std::u16string_view name) { return utf::to_utf16le_bytes(name, kMaxNameBytes / 2); }

// Only ASCII letters are folded; other bytes must be equal.
bool short_name_matches(std::string_view formatted, std::string_view wanted) {
    if (formatted.size() != wanted.size()) return false;
    for (size_t i = 0; i < formatted.size(); ++i) {
        char a = formatted[i], b = wanted[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 0x20);
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 0x20);
        if (a != b) return false;
    }
    return true;
}

// A wanted name that is not valid UTF-8 matches nothing. Lengths are compared in UTF-16 units,
// which also keeps the index within both strings.
bool long_name_matches(std::u16string_view name, std::string_view wanted) {
    std::u16string want;
    if (!utf::utf8_to_utf16(wanted, want, utf::Bad::stop) || want.size() != name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (fold(name[i]) != fold(want[i])) return false;
    }
    return true;
}

}  // namespace fat
