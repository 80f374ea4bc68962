// The FAT boot-sector test and the directory-entry parser, on bytes built
// in the test.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fat_allocation.h"
#include "fat_boot.h"
#include "fat_dirent.h"
#include "run_sink.h"

using namespace fat;

namespace {

// Describes a volume by its cluster count and layout choices; boot_sector derives the FAT size and
// sector total from these, so changing one field still gives a consistent volume unless fat_delta
// or total16_override breaks it on purpose.
struct Bpb {
    uint32_t bps = 512, spc = 1, reserved = 1, fats = 2, root_entries = 512, media = 0xF8;
    uint64_t clusters = 0;
    int fat_delta = 0;  // sectors added to the FAT size the clusters need
    bool fat32 = false;
    // Written to the 16-bit total only when fat32 is set; a FAT12 or FAT16 volume ignores it.
    uint32_t total16_override = 0;
};

// Works backwards from the cluster count to the FAT size and then the total. For 4085 clusters on
// FAT16, 4087 entries take 8174 bytes, so each FAT has 16 sectors; with 1 reserved and 32 root
// sectors the total is 1 + 32 + 32 + 4085 = 4150.
std::vector<std::byte> boot_sector(const Bpb& p) {
    // Zero-filled, so a field not written below reads as 0.
    std::vector<std::byte> b(1024);
    auto put = [&](size_t at, uint64_t v, int width) {
        for (int i = 0; i < width; ++i) b[at + i] = std::byte(static_cast<uint8_t>(v >> (8 * i)));
    };
    // The width follows the cluster count only below FAT32; FAT32 must be asked for by the flag,
    // whatever the count.
    const uint32_t bits = p.fat32 ? 32 : p.clusters < 4085 ? 12 : 16;
    const uint64_t fat_bytes = ((p.clusters + 2) * bits + 7) / 8;
    // A delta of -1 wraps when converted to 64 bits unsigned, and the sum wraps back, so 16
    // sectors become 15 as intended.
    const uint64_t fat_size = (fat_bytes + p.bps - 1) / p.bps + p.fat_delta;
    // Rounds a partly filled sector up: 100 entries are 3200 bytes and take 7 sectors. With no
    // root entries, as on FAT32, the result is 0.
    const uint64_t root_sectors = (p.root_entries * 32 + p.bps - 1) / p.bps;
    const uint64_t total = p.reserved + p.fats * fat_size + root_sectors + p.clusters * p.spc;
    // Stored low byte first, this becomes the jump EB 3C 90 that starts a boot sector.
    put(0, 0x903CEB, 3);
    put(11, p.bps, 2);
    put(13, p.spc, 1);
    put(14, p.reserved, 2);
    put(16, p.fats, 1);
    put(17, p.root_entries, 2);
    put(21, p.media, 1);
    if (p.fat32) {
        put(19, p.total16_override, 2);
        put(32, total, 4);
        put(36, fat_size, 4);
        // The root directory starts at cluster 2, the first data cluster, which is why the
        // geometry test expects the root and data offsets to be equal.
        put(44, 2, 4);
        std::memcpy(&b[82], "FAT32   ", 8);
    } else {
        // Only one of the two totals is filled and the other stays 0. The volume of 65524 clusters
        // needs 1 + 512 + 32 + 65524 = 66069 sectors, which no longer fits 16 bits and goes to the
        // 32-bit field.
        if (total < 65536)
            put(19, total, 2);
        else
            put(32, total, 4);
        put(22, fat_size, 2);
        std::memcpy(&b[54], bits == 12 ? "FAT12   " : "FAT16   ", 8);
    }
    put(510, 0xAA55, 2);
    return b;
}

// A FAT32 root is an ordinary cluster chain, so the fixed root area has no entries and the data
// follows the FATs directly.
Bpb fat32_bpb(uint64_t clusters) {
    Bpb p;
    p.fat32 = true;
    p.root_entries = 0;
    p.reserved = 32;
    p.clusters = clusters;
    return p;
}

// A warning is a finding that does not reject, so a sector with nothing but rejecting findings
// gives false here.
bool warns(const TestResult& r) {
    for (const Finding& f : r.findings)
        if (!f.rejects) return true;
    return false;
}

}  // namespace

// Each case alters one property of a volume that would otherwise be accepted, so its result can be
// traced to that property. The cluster counts sit on both sides of the two type limits, 4084/4085
// and 65524/65525.
TEST(FatBoot, ClusterCountDecidesTheTypeAndDamageIsRejected) {
    struct Case {
        const char* what;
        Bpb bpb;
        uint32_t sector_size;
        uint32_t type;  // 0: rejected
        bool warn;
    };
    Bpb fat12;
    fat12.clusters = 4084;
    Bpb fat16 = fat12;
    fat16.clusters = 4085;
    Bpb fat16_top = fat12;
    fat16_top.clusters = 65524;
    Bpb bigger_fat = fat16;
    bigger_fat.fat_delta = 3;
    Bpb smaller_fat = fat16;
    // Leaves 15 sectors, room for 3840 FAT16 entries where 4087 are needed.
    smaller_fat.fat_delta = -1;
    Bpb fat32_total16 = fat32_bpb(70000);
    fat32_total16.total16_override = 1000;
    Bpb no_reserved = fat16;
    no_reserved.reserved = 0;
    Bpb bad_factor = fat16;
    // The total is computed with the same factor, so the factor itself is the only thing wrong.
    bad_factor.spc = 3;
    Bpb odd_root = fat16;
    odd_root.root_entries = 100;
    Bpb more_reserved = fat16;
    more_reserved.reserved = 4;
    const Case cases[] = {
        {"4084 clusters", fat12, 512, kTypeFat12, false},
        {"4085 clusters", fat16, 512, kTypeFat16, false},
        {"65524 clusters", fat16_top, 512, kTypeFat16, false},
        {"65525 clusters", fat32_bpb(65525), 512, kTypeFat32, false},
        {"sector size differs from the disk's", fat16, 4096, 0, false},
        {"FAT32 with a 16-bit total", fat32_total16, 512, 0, false},
        {"FAT larger than needed", bigger_fat, 512, kTypeFat16, true},
        {"FAT smaller than needed", smaller_fat, 512, 0, false},
        {"no reserved sector", no_reserved, 512, 0, false},
        {"cluster factor not a power of two", bad_factor, 512, 0, false},
        {"root entries not a multiple of 16", odd_root, 512, 0, false},
        {"FAT16 with 4 reserved sectors", more_reserved, 512, kTypeFat16, true},
    };
    for (const Case& c : cases) {
        const TestResult r = test_boot_sector(boot_sector(c.bpb), c.sector_size);
        // The geometry is read only from an accepted result; a rejection is mapped to 0 to match
        // the table.
        EXPECT_EQ(r.accepted ? r.geometry.type : 0, c.type) << c.what;
        EXPECT_EQ(warns(r), c.warn) << c.what;
    }
}

TEST(FatBoot, AbsurdValuesNeverGiveAGeometry) {
    // Totals smaller than the metadata, empty FATs and a FAT32 root outside
    // the volume: rejected, with nothing computed from them.
    Bpb base;
    // 5000 clusters make a FAT16 volume with 20 sectors per FAT, so its metadata alone takes 1 +
    // 40 + 32 = 73 sectors. The total of 10 set next is far below that.
    base.clusters = 5000;
    std::vector<std::byte> small_total = boot_sector(base);
    small_total[19] = std::byte{10};
    small_total[20] = std::byte{0};
    std::vector<std::byte> no_fat = boot_sector(base);
    no_fat[22] = no_fat[23] = std::byte{0};
    std::vector<std::byte> root_outside = boot_sector(fat32_bpb(70000));
    // The top byte at offset 47 stays 0, giving root cluster 0x00FFFFFF, far past the last
    // cluster, 70001.
    root_outside[44] = root_outside[45] = root_outside[46] = std::byte{0xFF};
    for (const auto* boot : {&small_total, &no_fat, &root_outside}) {
        EXPECT_FALSE(test_boot_sector(*boot, 512).accepted);
    }
    // This view ends before the signature at offset 510, so a short buffer has to be refused as
    // well.
    EXPECT_FALSE(test_boot_sector(std::span(small_total).first(100), 512).accepted);
}

TEST(FatBoot, GeometryOfAFat32Volume) {
    Bpb p = fat32_bpb(70000);
    p.spc = 8;
    const TestResult r = test_boot_sector(boot_sector(p), 512);
    ASSERT_TRUE(r.accepted);
    // 8 sectors of 512 bytes are 4096 bytes, or 2 to the power 12, hence the shift of 12 below.
    EXPECT_EQ(r.geometry.cluster_bytes, 4096u);
    EXPECT_EQ(r.geometry.unit_shift, 12u);
    EXPECT_EQ(r.geometry.cluster_count, 70000u);
    EXPECT_EQ(r.geometry.reserved_bytes, 32u * 512);
    EXPECT_EQ(r.geometry.data_offset, r.geometry.root_offset);
    // One FAT needs 70002 * 4 = 280008 bytes, rounded up to 547 sectors, so the data starts at
    // sector 32 + 1094 = 1126. fat_bytes therefore covers one copy in whole sectors.
    EXPECT_EQ(r.geometry.data_offset, (32 + 2 * r.geometry.fat_bytes / 512) * 512u);
}

namespace {

// Copies exactly 11 bytes, so the name must be padded with spaces to 8 + 3 characters; a zero byte
// inside it is copied like any other. Size and start cluster stay 0.
std::vector<std::byte> short_entry(const char name[11], uint8_t attributes, uint8_t case_flags = 0) {
    std::vector<std::byte> e(32);
    std::memcpy(e.data(), name, 11);
    e[11] = std::byte{attributes};
    e[12] = std::byte{case_flags};
    return e;
}

// The long-name parts of `name` for the short name `short11`, in disk
// order (last part first).
std::vector<std::vector<std::byte>> long_parts(const std::u16string& name, const char short11[11], bool deleted) {
    std::array<uint8_t, 11> raw;
    std::memcpy(raw.data(), short11, 11);
    // The checksum comes from the intact short name even for deleted parts, as on a disk where
    // deletion overwrites only the first byte of each entry.
    const uint8_t sum = short_name_checksum(raw);
    // Rounds up to whole parts of 13 units: a name of 45 units takes 4 parts, the last holding 6.
    // An empty name gives no parts.
    const size_t count = (name.size() + 12) / 13;
    std::vector<std::vector<std::byte>> parts;
    for (size_t n = count; n >= 1; --n) {
        std::vector<std::byte> p(32);
        // The part stored first has the highest ordinal plus the 0x40 mark, so four parts begin
        // with 0x44, 0x03, 0x02 and 0x01. Deletion replaces each of these with 0xE5.
        p[0] = std::byte(deleted ? 0xE5 : static_cast<uint8_t>(n | (n == count ? 0x40 : 0)));
        p[11] = std::byte{0x0F};
        p[13] = std::byte{sum};
        // The 13 units lie in groups of 5, 6 and 2, stepping around the attribute, the checksum
        // and the cluster field.
        static const size_t at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (size_t i = 0; i < 13; ++i) {
            const size_t k = (n - 1) * 13 + i;
            // One zero unit ends the name and 0xFFFF fills the rest. A name that fills its last
            // part exactly has neither, because k never reaches its length.
            const char16_t c = k < name.size() ? name[k] : k == name.size() ? 0 : 0xFFFF;
            p[at[i]] = std::byte(static_cast<uint8_t>(c));
            p[at[i] + 1] = std::byte(static_cast<uint8_t>(c >> 8));
        }
        parts.push_back(p);
    }
    return parts;
}

// Feeds the parts in disk order and then asks for the name belonging to the entry. A new collector
// for each call keeps parts of one case out of the next.
std::u16string collect(const std::vector<std::vector<std::byte>>& parts, const std::vector<std::byte>& entry) {
    LongNameCollector c;
    for (const auto& p : parts) c.add(p);
    return c.take(decode_short(entry));
}

}  // namespace

TEST(FatDirent, KindsFollowTheAttributeNotTheArchiveBit) {
    EXPECT_EQ(entry_kind(short_entry("FILE    TXT", 0x00)), EntryKind::Item);
    EXPECT_EQ(entry_kind(short_entry("FILE    TXT", 0x07)), EntryKind::Item);
    EXPECT_EQ(entry_kind(short_entry("FOLDER     ", 0x10)), EntryKind::Item);
    EXPECT_EQ(entry_kind(short_entry("LABEL      ", 0x08)), EntryKind::Label);
    EXPECT_EQ(entry_kind(short_entry(".          ", 0x10)), EntryKind::Dot);
    EXPECT_EQ(entry_kind(short_entry("..         ", 0x10)), EntryKind::Dot);
    // The first byte alone marks the end of the directory; the attribute beside it is an ordinary
    // one.
    EXPECT_EQ(entry_kind(short_entry("\0          ", 0x20)), EntryKind::End);
    // Attribute 0x0F contains the label bit 0x08, so long-name parts have to be told apart from
    // labels.
    EXPECT_EQ(entry_kind(long_parts(u"x", "X          ", false)[0]), EntryKind::LongName);
    // 0x12 is the folder bit with the hidden bit added, so the folder test must look at the bit
    // and not the whole value.
    EXPECT_TRUE(decode_short(short_entry("FOLDER     ", 0x12)).folder);
}

TEST(FatDirent, ShortNamesAreFormattedAsUtf8) {
    struct Case {
        // Exactly 11 bytes each. The literals are split after \xE5 and \x05 because the following
        // E or B would otherwise be read as part of the hex escape.
        const char* raw;
        uint8_t case_flags;
        const char* expected;
    } cases[] = {
        {"README  TXT", 0, "README.TXT"},
        {"MAKEFILE   ", 0, "MAKEFILE"},
        {"README  TXT", 0x18, "readme.txt"},
        {"README  TXT", 0x08, "readme.TXT"},
        {"\xE5"
         "EMOVED TXT",
         0, "_EMOVED.TXT"},
        {"\x05"
         "BC     TXT",
         0,
         "\xCF\x83"
         "BC.TXT"},                                              // 0x05 stands for 0xE5: sigma in code page 437
        {"R\x90SUM\x90~1TXT", 0, "R\xC3\x89SUM\xC3\x89~1.TXT"},  // not UTF-8: code page 437
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_short_name(decode_short(short_entry(c.raw, 0x20, c.case_flags))), c.expected) << c.raw;
    }
}

TEST(FatDirent, LongNamesAreRebuiltOnlyForTheirShortEntry) {
    const std::u16string name = u"Ein sehr langer Dateiname \u00fcber drei Teile.txt";
    const char* short11 = "EINSEH~1TXT";
    EXPECT_EQ(collect(long_parts(name, short11, false), short_entry(short11, 0x20)), name);
    // Stale parts before another short entry, or parts out of order, give no name.
    EXPECT_EQ(collect(long_parts(name, short11, false), short_entry("OTHER   TXT", 0x20)), u"");
    auto shuffled = long_parts(name, short11, false);
    // The sequence now starts with ordinal 3, without the 0x40 mark, and the marked part comes
    // second.
    std::swap(shuffled[0], shuffled[1]);
    EXPECT_EQ(collect(shuffled, short_entry(short11, 0x20)), u"");
    // Deleted parts have lost their ordinals; the checksum still ties them
    // to the deleted short entry, whose first byte is gone.
    std::string deleted_short = short11;
    deleted_short[0] = '\xE5';
    EXPECT_EQ(collect(long_parts(name, short11, true), short_entry(deleted_short.c_str(), 0x20)), name);
    // The checksum matches here, yet deleted parts must not lend their name to an entry that is
    // still live.
    EXPECT_EQ(collect(long_parts(name, short11, true), short_entry(short11, 0x20)), u"");
}

TEST(FatDirent, LongNamesAreCutToWholeCharactersWithinTheLimit) {
    std::u16string name(150, u'a');
    EXPECT_EQ(utf16_to_bytes(name).size(), kMaxNameBytes);
    // The 99 letters before the pair take 99 bytes and the pair takes 4 in UTF-8. The expected
    // size puts the limit at 101, so the cut falls inside the pair, and the letters after it are
    // not used to fill the gap.
    name[99] = 0xD83D;  // a pair across the limit is left out whole
    name[100] = 0xDE00;
    EXPECT_EQ(utf16_to_bytes(name).size(), kMaxNameBytes - 2);
}

TEST(FatDirent, NamesCompareWholeAndIgnoringCase) {
    EXPECT_TRUE(short_name_matches("DCIM", "dcim"));
    // A prefix is no match in either direction, so both argument orders are tried.
    EXPECT_FALSE(short_name_matches("DOC", "Documents"));
    EXPECT_FALSE(short_name_matches("DOCUMENTS", "Doc"));
    EXPECT_TRUE(long_name_matches(u"Documents", "DOCUMENTS"));
    EXPECT_FALSE(long_name_matches(u"Documents", "Doc"));
    EXPECT_TRUE(long_name_matches(u"R\u00e9sum\u00e9.txt", "R\xC3\x89SUM\xC3\x89.TXT"));
    EXPECT_FALSE(long_name_matches(u"R\u00e9sum\u00e9.txt", "R\xC9SUM\xC9.TXT"));  // not UTF-8
}

// ---- The FAT as an allocation map -----------------------------------------------

namespace {

using testing_support::Span;
using Bytes = std::vector<uint8_t>;

// Packs two entries into three bytes: an even entry takes the first byte and the low half of the
// second, an odd one the high half of the second and the third. Entry 3 with the value 0x800
// starts at byte 4 and leaves 0x80 in byte 5.
Bytes fat12(const std::vector<uint32_t>& entries) {
    Bytes bytes((entries.size() * 3 + 1) / 2 + 1, 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t at = i * 3 / 2;
        if (i % 2 == 0) {
            bytes[at] = static_cast<uint8_t>(entries[i]);
            // Both branches keep the half of the shared byte that belongs to the neighbouring
            // entry.
            bytes[at + 1] = static_cast<uint8_t>((bytes[at + 1] & 0xF0) | ((entries[i] >> 8) & 0x0F));
        } else {
            bytes[at] = static_cast<uint8_t>((bytes[at] & 0x0F) | ((entries[i] & 0x0F) << 4));
            bytes[at + 1] = static_cast<uint8_t>(entries[i] >> 4);
        }
    }
    return bytes;
}

Bytes little_endian(const std::vector<uint32_t>& entries, int width) {
    Bytes bytes;
    for (uint32_t entry : entries) {
        for (int i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(entry >> (8 * i)));
    }
    return bytes;
}
Bytes fat16(const std::vector<uint32_t>& entries) { return little_endian(entries, 2); }
Bytes fat32(const std::vector<uint32_t>& entries) { return little_endian(entries, 4); }

// count FAT entries: the two reserved ones, then `free_at(cluster)` decides.
template <typename FreeAt>
std::vector<uint32_t> fat_entries(size_t count, FreeAt free_at) {
    // 0xFFF is nonzero in all three widths and fits 12 bits, so the same list serves every FAT
    // type. Entries 0 and 1 keep it, so no expected run starts before cluster 2.
    std::vector<uint32_t> entries(count, 0xFFF);
    for (size_t i = 2; i < count; ++i) entries[i] = free_at(i) ? 0 : 0xFFF;
    return entries;
}

struct AllocationCase {
    const char* name;
    uint32_t type;
    Bytes fat;
    uint64_t count;           // clusters 0 .. count - 1
    std::vector<Span> runs;   // the free runs expected
    // The range is half open, and the default of 0 to 0 makes no read fail.
    uint64_t fail_begin = 0;  // FAT bytes whose reads fail
    uint64_t fail_end = 0;
};

}  // namespace

TEST(FatAllocation, FreeClustersAreTheZeroEntriesOfTheTable) {
    const AllocationCase cases[] = {
        {"FAT16 mixed entries", fat::kTypeFat16, fat16({0xFFF8, 0xFFFF, 0, 0, 3, 0}), 6, {{2, 2}, {5, 1}}},
        {"FAT32 all used", fat::kTypeFat32, fat32({0x0FFFFFF8, 0xFFFFFFFF, 3, 4, 0x0FFFFFFF, 0x0FFFFFF7}), 6, {}},
        // The high four bits of a FAT32 entry are reserved: 0xF0000000 is free.
        {"FAT32 reserved bits ignored",
         fat::kTypeFat32,
         fat32({0x0FFFFFF8, 0x0FFFFFFF, 0xF0000000, 0x10000003, 0}),
         5,
         {{2, 1}, {4, 1}}},
        // Entries with only high-nibble or only low-nibble bits next to zero
        // entries: a nibble taken from the wrong half flips free and used.
        {"FAT12 packed entries",
         fat::kTypeFat12,
         fat12({0xFF8, 0xFFF, 0x000, 0x800, 0x001, 0x000, 0x000, 0x100, 0x000, 0x000}),
         10,
         {{2, 1}, {5, 2}, {8, 2}}},
        // 512 FAT12 entries fill 768 bytes; the second batch starts there.
        {"FAT12 across batches",
         fat::kTypeFat12,
         fat12(fat_entries(1030, [](size_t c) { return c != 700; })),
         1030,
         {{2, 698}, {701, 329}}},
        {"FAT16 run across batches",
         fat::kTypeFat16,
         fat16(fat_entries(1100, [](size_t c) { return (c >= 500 && c <= 530) || c >= 1090; })),
         1100,
         {{500, 31}, {1090, 10}}},
        // The second batch (entries 512..1023) cannot be read: its entries
        // are taken as used, and the runs on either side stay apart.
        {"FAT16 failed batch adds nothing",
         fat::kTypeFat16,
         fat16(fat_entries(1100, [](size_t) { return true; })),
         1100,
         {{2, 510}, {1024, 76}},
         1024,
         2048},
        {"FAT32 failed batch adds nothing",
         fat::kTypeFat32,
         fat32(fat_entries(600, [](size_t) { return true; })),
         600,
         {{2, 254}, {512, 88}},
         1024,
         1025},
    };
    for (const AllocationCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<uint64_t, size_t>> reads;
        const fat::FatBytesReader read = [&](uint64_t at, std::span<std::byte> out) {
            reads.emplace_back(at, out.size());
            // Any overlap fails the whole read: the one bad byte at 1024 costs the FAT32 case
            // entries 256 to 511.
            if (at < c.fail_end && at + out.size() > c.fail_begin) return false;
            // Reading past the table fails too, so the last batch must be shortened to the entries
            // left, or its free runs would be lost.
            if (at + out.size() > c.fat.size()) return false;
            std::memcpy(out.data(), c.fat.data() + at, out.size());
            return true;
        };
        testing_support::RunSink runs;
        fat::decode_fat_allocation(c.type, 0, c.count, read, runs.sink());
        EXPECT_EQ(runs.runs(), c.runs);
        // Each batch is read once, from the byte that holds its first entry.
        ASSERT_FALSE(reads.empty());
        EXPECT_EQ(reads.front().first, 0u);
        for (size_t i = 1; i < reads.size(); ++i) {
            // Reads must follow one another without gaps. For FAT12 the step is fixed at 768
            // bytes, 512 entries of a byte and a half, and does not depend on the length
            // requested.
            EXPECT_EQ(reads[i].first, reads[i - 1].first + (c.type == fat::kTypeFat12 ? 768 : reads[i - 1].second));
        }
    }
}
