// Apple partition maps written by the test: block sizes, free space as
// gaps, the map entry left out, and damaged maps read as far as they go.
#include <gtest/gtest.h>

#include <functional>

#include "apm_table.h"
#include "ptable_fixture.h"
#include "sector_source.h"

using ptable_test::describe;
using ptable_test::expect_layout;
using ptable_test::Image;
using ptable_test::joined;

namespace {

// Equals 65536 blocks of 512 bytes, the figure kMap uses to run its last volume exactly to the end
// of the disk.
constexpr uint64_t kDiskBytes = 32 * 1024 * 1024;

struct ApmSpec {
    const char* type;
    const char* name;
    uint32_t start;  // blocks
    uint32_t count;
};

// Block 0 descriptor and one map entry per wanted partition from block 1.
void write_map(Image& img, uint32_t block, const std::vector<ApmSpec>& parts_wanted) {
    img.text(0, "ER");
    img.be(2, block, 2);
    img.be(4, img.size() / block, 4);
    for (size_t i = 0; i < parts_wanted.size(); ++i) {
        // Entry i sits in block i + 1, so the block size also decides where the map lies: the
        // second entry is at byte 1024 with 512-byte blocks, but at byte 4096 with 2048-byte ones.
        uint64_t at = (i + 1) * block;
        img.text(at, "PM");
        // Each entry repeats the size of the whole map, not its own number.
        img.be(at + 4, parts_wanted.size(), 4);
        img.be(at + 8, parts_wanted[i].start, 4);
        img.be(at + 12, parts_wanted[i].count, 4);
        img.text(at + 16, parts_wanted[i].name);
        img.text(at + 48, parts_wanted[i].type);
        // An arbitrary marker that TypeNumbersAndWords expects back in words[0].
        img.be(at + 88, 0x37, 4);
    }
}

// 512-byte blocks: map (1-63), driver, HFS volume, free space, a small free
// entry, and an HFS volume up to the end.
const std::vector<ApmSpec> kMap = {
    {"Apple_partition_map", "Apple", 1, 63}, {"Apple_Driver43", "Macintosh", 64, 56},
    {"Apple_HFS", "Untitled", 2048, 16384},  {"Apple_Free", "", 18432, 8192},
    {"Apple_Free", "", 26624, 100},          {"apple_hfs", "Second", 26724, 65536 - 26724},
};

// Builds a line in the form the layouts are compared in, with start and length in bytes. The
// driver in kMap, blocks 64+56, becomes "1 32768+28672 APM Apple_Driver43|Macintosh".
std::string part(uint32_t kind, uint64_t start, uint64_t length, const std::string& text) {
    return std::to_string(kind) + " " + std::to_string(start) + "+" + std::to_string(length) + " " + text;
}

// Six map entries give four lines: the entry for the map itself is left out, and so is the free
// entry of 100 blocks, while the one of 8192 blocks is listed with kind 4.
const std::vector<std::string> kExpected = {
    part(1, 64 * 512, 56 * 512, "APM Apple_Driver43|Macintosh"),
    part(1, 2048 * 512, 16384 * 512, "APM Apple_HFS|Untitled"),
    part(4, 18432 * 512, 8192 * 512, "APM Apple_Free"),
    part(1, 26724 * 512, (65536 - 26724) * 512ull, "APM apple_hfs|Second"),
};

struct ApmCase {
    const char* name;
    std::function<void(Image&)> build;
    std::vector<std::string> expected;  // empty: no map
    const char* note;
};

const ApmCase kCases[] = {
    {"512-byte blocks", [](Image& img) { write_map(img, 512, kMap); }, kExpected, ""},
    {"2048-byte blocks",
     [](Image& img) {
         // The volume starts at block 16, which is byte 32768 only if the reader takes 2048 from
         // the descriptor; the source still has 512-byte sectors.
         write_map(img, 2048, {{"Apple_partition_map", "Apple", 1, 3}, {"Apple_HFS", "CD", 16, 1024}});
     },
     {part(1, 16 * 2048, 1024 * 2048, "APM Apple_HFS|CD")},
     ""},
    {"descriptor damaged: entries found at 512",
     [](Image& img) {
         write_map(img, 512, kMap);
         // Only the descriptor's block size changes. The entries stay 512 bytes apart, so the full
         // layout must still come out.
         img.be(2, 3000, 2);
     },
     kExpected, "block size 3000 is invalid"},
    {"map count far beyond the disk is bounded",
     [](Image& img) {
         write_map(img, 512, kMap);
         // Overwrites the count in the first entry alone; the other five still say 6.
         img.be(512 + 4, 0xFFFFFFFF, 4);
     },
     kExpected, "claims 4294967295 entries; reading at most 256"},
    {"missing entry ends the map",
     [](Image& img) {
         write_map(img, 512, kMap);
         // Block 4 holds the first free entry. The entries in blocks 5 and 6 are intact, yet
         // reading stops here, so only the driver and the first volume remain.
         img.text(4 * 512, "XX");
     },
     {kExpected[0], kExpected[1]},
     "map entry 4 at byte 2048 has no \"PM\" signature"},
    {"entry past the disk dropped, entry running over cut",
     [](Image& img) {
         // The disk has 65536 blocks. A start of 70000 is beyond it, so that entry goes;
         // 65000+5000 starts inside and is cut to 65536 - 65000 = 536 blocks.
         write_map(img, 512,
                   {{"Apple_partition_map", "", 1, 3}, {"Apple_HFS", "a", 70000, 10}, {"Apple_HFS", "b", 65000, 5000}});
     },
     {part(1, 65000 * 512, 536 * 512, "APM Apple_HFS|b")},
     "past the end of the disk; dropped"},
    {"overlapping entry dropped",
     [](Image& img) {
         // The first volume covers blocks 100 to 1099, so a start at 500 falls inside it; the
         // entry that starts earlier is the one kept.
         write_map(
             img, 512,
             {{"Apple_partition_map", "", 1, 3}, {"Apple_HFS", "a", 100, 1000}, {"Apple_UNIX_SVR2", "b", 500, 1000}});
     },
     {part(1, 100 * 512, 1000 * 512, "APM Apple_HFS|a")},
     "overlaps the previous partition"},
    {"no descriptor and no map", [](Image&) {}, {}, ""},
};

}  // namespace

TEST(ApmLayout, MapsAndDamage) {
    for (const ApmCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Image img(kDiskBytes);
        c.build(img);
        // The source is made after the case has written its map and damage, so the reader sees the
        // finished image.
        ptable::MemorySource source(img.bytes(), 512);
        ptable::Diagnostics diags;
        auto layout = ptable::read_apm_layout(source, diags);
        expect_layout(layout, diags, c.note, c.expected);
    }
}

TEST(ApmLayout, TypeNumbersAndWords) {
    Image img(kDiskBytes);
    write_map(img, 512, kMap);
    ptable::MemorySource source(img.bytes(), 512);
    ptable::Diagnostics diags;
    auto layout = ptable::read_apm_layout(source, diags);
    ASSERT_TRUE(layout.has_value());
    // Stops the test before the indexing below. Index 2 is the free area, which is why the second
    // HFS volume is at index 3.
    ASSERT_EQ(layout->entries.size(), 4u);
    EXPECT_EQ(layout->entries[0].type, 3);   // Apple_Driver43
    EXPECT_EQ(layout->entries[1].type, 10);  // Apple_HFS
    EXPECT_EQ(layout->entries[3].type, 10);  // case does not matter
    EXPECT_EQ(layout->entries[1].row, ptable::kRowApm);
    EXPECT_EQ(layout->entries[1].words[0], 0x37u);
    EXPECT_EQ(ptable::apm_type_number("Apple_Nothing"), 0);
}
