// MBR and EBR chains over hand-made sectors: the layout a table gives, and
// how damaged tables are cut (with a note) instead of followed.
#include <gtest/gtest.h>

#include <functional>

#include "mbr_table.h"
#include "ptable_fixture.h"
#include "sector_source.h"

using ptable_test::describe;
using ptable_test::Image;
using ptable_test::joined;
using ptable_test::kMiB;

namespace {

// Runs the MBR reader over partition tables written into zeroed in-memory disks and checks both
// what it lists and what it notes. A case writes its sectors through Image, read_mbr_layout reads
// them through a MemorySource, and describe turns the layout into lines to compare with those made
// by part. The notes are checked before the layout, by substring. A second test calls
// looks_like_boot_record directly on short buffers.
constexpr uint32_t S = 512;
constexpr uint64_t kDiskSectors = 64 * 2048;  // 64 MiB

// Must give the same text as describe(), which prints bytes, so sectors are scaled here: part(1,
// 2048, 8 * 2048, "MBR 0x0C") gives "1 1048576+8388608 MBR 0x0C".
std::string part(uint32_t kind, uint64_t start_sector, uint64_t sectors, const std::string& text) {
    return std::to_string(kind) + " " + std::to_string(start_sector * S) + "+" + std::to_string(sectors * S) + " " +
           text;
}

// Primary 0x0C at 1 MiB (8 MiB), extended 0x05 at 16 MiB to the end of 40 MiB.
void base_table(Image& img) {
    // Ends at sector 9 * 2048, which leaves the 7 * 2048 sectors before the extended partition
    // that the cases expect as unallocated.
    img.mbr_entry(0, 0, 0x80, 0x0C, 2048, 8 * 2048);
    img.mbr_entry(0, 1, 0x00, 0x05, 16 * 2048, 24 * 2048);
}

// An EBR at `ebr` (sector) with its logical partition `offset` sectors after
// it, linking to the EBR at extended-relative sector `next` (0 = end).
void ebr(Image& img, uint64_t ebr_sector, uint8_t type, uint32_t offset, uint32_t sectors, uint32_t next) {
    // The table's own position is passed in bytes, but `offset` stays in sectors and counts from
    // this EBR, not from the extended partition.
    img.mbr_entry(ebr_sector * S, 0, 0, type, offset, sectors);
    // The link counts from the start of the extended partition. Its length of 2048 does not bound
    // the next logical: the first case expects one of 4 * 2048 sectors behind such a link.
    if (next != 0) img.mbr_entry(ebr_sector * S, 1, 0, 0x05, next, 2048);
}

struct MbrCase {
    const char* name;
    std::function<void(Image&)> build;
    std::vector<std::string> expected;  // empty: not an MBR
    const char* note;                   // expected in the notes, or "" for none
};

const uint64_t E = 16 * 2048;  // extended start

const MbrCase kCases[] = {
    {"primary, extended and two logicals, gaps listed",
     [](Image& img) {
         base_table(img);
         ebr(img, E, 0x83, 2048, 4 * 2048, 5 * 2048);
         // Linked by 5 * 2048 from E, so its logical starts at E + 6 * 2048. The 2048 sectors from
         // this EBR to its logical are not expected as a gap.
         ebr(img, E + 5 * 2048, 0x07, 2048, 4 * 2048, 0);
     },
     {part(1, 2048, 8 * 2048, "MBR 0x0C"), part(4, 9 * 2048, 7 * 2048, "Unallocated"),
      part(3, E, 24 * 2048, "MBR 0x05"), part(2, E + 2048, 4 * 2048, "MBR 0x83"),
      part(2, E + 6 * 2048, 4 * 2048, "MBR 0x07"), part(4, E + 10 * 2048, 14 * 2048, "Unallocated"),
      part(4, 40 * 2048, 24 * 2048, "Unallocated")},
     ""},
    {"EBR loop is cut where it closes",
     [](Image& img) {
         base_table(img);
         ebr(img, E, 0x83, 2048, 2048, 4 * 2048);
         // The 1 is a placeholder: ebr() writes no link entry for 0, so a nonzero value is needed
         // to get one that can then be patched.
         ebr(img, E + 4 * 2048, 0x83, 2048, 2048, 1);
         // Entry 1 of the table, start field at +8. Relative sector 0 is E itself, hence sector
         // 32768 in the expected note.
         img.le((E + 4 * 2048) * S + 0x1BE + 16 + 8, 0, 4);  // its link: back to the first EBR
     },
     {part(1, 2048, 8 * 2048, "MBR 0x0C"), part(4, 9 * 2048, 7 * 2048, "Unallocated"),
      part(3, E, 24 * 2048, "MBR 0x05"), part(2, E + 2048, 2048, "MBR 0x83"),
      part(4, E + 2 * 2048, 2 * 2048, "Unallocated"), part(2, E + 5 * 2048, 2048, "MBR 0x83"),
      part(4, E + 6 * 2048, 18 * 2048, "Unallocated"), part(4, 40 * 2048, 24 * 2048, "Unallocated")},
     "loops back to sector 32768"},
    {"logical past the disk end is dropped, one running over is cut",
     [](Image& img) {
         img.mbr_entry(0, 0, 0, 0x0F, 2048, 0xFFFFF000);  // extended reaching far past the disk
         ebr(img, 2048, 0x83, 2048, 2048, 4 * 2048);
         // The logical would start 0x10000000 sectors on, far beyond the disk's 131072, yet its
         // link must still be followed to reach the last one.
         ebr(img, 2048 + 4 * 2048, 0x83, 0x10000000, 2048, 8 * 2048);
         ebr(img, 2048 + 8 * 2048, 0x07, 2048, 0x10000000, 0);
     },
     {part(3, 2048, kDiskSectors - 2048, "MBR 0x0F"), part(2, 2 * 2048, 2048, "MBR 0x83"),
      part(4, 3 * 2048, 6 * 2048, "Unallocated"), part(2, 10 * 2048, kDiskSectors - 10 * 2048, "MBR 0x07")},
     "starts past the end of its extended partition"},
    {"overlapping logical is dropped, the chain goes on",
     [](Image& img) {
         base_table(img);
         ebr(img, E, 0x83, 2048, 8 * 2048, 4 * 2048);          // covers E+2048 .. E+9*2048
         ebr(img, E + 4 * 2048, 0x82, 2048, 2048, 12 * 2048);  // inside the first: dropped
         ebr(img, E + 12 * 2048, 0x07, 2048, 2048, 0);
     },
     {part(1, 2048, 8 * 2048, "MBR 0x0C"), part(4, 9 * 2048, 7 * 2048, "Unallocated"),
      part(3, E, 24 * 2048, "MBR 0x05"), part(2, E + 2048, 8 * 2048, "MBR 0x83"),
      part(4, E + 9 * 2048, 3 * 2048, "Unallocated"), part(2, E + 13 * 2048, 2048, "MBR 0x07"),
      part(4, E + 14 * 2048, 10 * 2048, "Unallocated"), part(4, 40 * 2048, 24 * 2048, "Unallocated")},
     "overlaps an earlier logical partition"},
    {"chain longer than the limit is cut",
     [](Image& img) {
         img.mbr_entry(0, 0, 0, 0x05, 2048, 62 * 2048);
         // EBRs stand on every second sector with a one-sector logical between them: i = 0 puts
         // the EBR at 2048, its logical at 2049 and links to 2050. Five more than the limit are
         // written, so the cut comes before the chain runs out.
         for (uint32_t i = 0; i < ptable::kMaxEbrChain + 5; ++i) ebr(img, 2048 + 2 * i, 0x83, 1, 1, 2 * (i + 1));
     },
     {},
     "longer than 128 links"},
    {"damaged primaries: bad status, past the end, overlap, running over",
     [](Image& img) {
         img.mbr_entry(0, 0, 0x12, 0x07, 2048, 2048);
         img.mbr_entry(0, 1, 0x00, 0x07, kDiskSectors + 10, 2048);
         // The only entry kept: it starts at sector 8192 and is cut to the 122880 sectors left on
         // the disk. Entry 3 at 16384 then falls inside it and is dropped.
         img.mbr_entry(0, 2, 0x00, 0x83, 4 * 2048, kDiskSectors);
         img.mbr_entry(0, 3, 0x00, 0x0B, 8 * 2048, 2048);
     },
     {part(4, 1, 4 * 2048 - 1, "Unallocated"), part(1, 4 * 2048, kDiskSectors - 4 * 2048, "MBR 0x83")},
     "status byte is neither 0x00 nor 0x80"},
    {"FAT boot sector with text where the entries are is not an MBR",
     [](Image& img) {
         img.text(0, std::string("\xEB\x58\x90MSWIN4.1", 11));
         img.le(11, 512, 2);
         img.put(13, 8);
         img.le(14, 32, 2);
         img.put(16, 2);
         // Fills bytes 428 to 499, over the first three entries and part of the fourth, so with
         // the valid signature only the boot record fields before it tell this sector from a
         // damaged MBR.
         img.text(0x1AC, "\r\nRemove disks or other media.\xFF\r\nDisk error\xFF\r\nPress any key to restart\r\n");
         img.signature(0);
     },
     {},
     "volume boot record"},
    {"blank table with a signature is not an MBR", [](Image& img) { img.signature(0); }, {}, ""},
};

}  // namespace

TEST(MbrLayout, TablesAndDamagedChains) {
    for (const MbrCase& c : kCases) {
        SCOPED_TRACE(c.name);
        Image img(kDiskSectors * S);
        c.build(img);
        ptable::MemorySource source(img.bytes(), S);
        ptable::Diagnostics diags;
        std::optional<ptable::TableLayout> layout = ptable::read_mbr_layout(source, diags);
        // Without an expected note the reader must stay silent; with one, further notes may stand
        // beside it.
        if (std::string(c.note).empty()) {
            EXPECT_TRUE(diags.empty()) << joined(diags);
        } else {
            EXPECT_NE(joined(diags).find(c.note), std::string::npos) << joined(diags);
        }
        // Chosen by the start of the case's name, so renaming that case sends it to the check
        // below, where an empty `expected` means no layout at all.
        if (std::string(c.name).starts_with("chain longer")) {
            ASSERT_TRUE(layout.has_value());
            size_t logicals = 0;
            for (const auto& e : layout->entries) logicals += e.kind == QV_PART_LOGICAL;
            EXPECT_EQ(logicals, size_t{ptable::kMaxEbrChain});
            continue;
        }
        if (c.expected.empty()) {
            // The layout is dereferenced only when the expectation fails, which is when it holds a
            // value.
            EXPECT_FALSE(layout.has_value()) << testing::PrintToString(describe(*layout));
        } else {
            // A failure here leaves the whole test, so the cases after it do not run.
            ASSERT_TRUE(layout.has_value());
            EXPECT_EQ(describe(*layout), c.expected);
        }
    }
}

TEST(MbrLayout, BootSectorRecognisedOnlyWithJumpAndBpb) {
    Image img(512);
    img.text(0, std::string("\xEB\x3C\x90mkfs.fat", 11));
    img.le(11, 512, 2);
    img.put(13, 4);
    img.le(14, 1, 2);
    img.put(16, 2);
    // No 0x55 0xAA signature was written: the jump and the parameter fields are enough for this
    // check.
    EXPECT_TRUE(ptable::looks_like_boot_record(img.bytes()));
    // Changes one byte of a sector just accepted, so the refusal can come only from this field.
    img.put(13, 3);  // sectors per cluster not a power of two
    EXPECT_FALSE(ptable::looks_like_boot_record(img.bytes()));
    Image mbr(512);
    mbr.text(0, "\x33\xC0\x8E\xD0");  // a typical MBR boot loader start
    EXPECT_FALSE(ptable::looks_like_boot_record(mbr.bytes()));
    EXPECT_FALSE(ptable::looks_like_boot_record(std::span(img.bytes()).first(100)));
}
