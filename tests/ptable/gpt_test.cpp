// GPT over hand-made images: headers and entry arrays with their CRCs, a
// damaged primary that falls back to the backup, and tables that are not
// (or no longer) the disk's GPT.
#include <gtest/gtest.h>

#include <functional>

#include "crc32.h"
#include "gpt_table.h"
#include "ptable_fixture.h"
#include "sector_source.h"

using ptable_test::describe;
using ptable_test::expect_layout;
using ptable_test::Image;
using ptable_test::joined;

namespace {

constexpr uint64_t kDiskSectors = 32768;  // 16 MiB at 512-byte sectors
// At 128 bytes per entry the array takes 16384 bytes: 32 sectors of 512 bytes, or 4 of 4096.
constexpr uint32_t kEntries = 128;

// GUIDs in their on-disk byte order.
const uint8_t kEfiSystem[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
const uint8_t kBasicData[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
// Ascending bytes make the field order visible. The first three fields are little-endian and the
// rest are kept in order, so a type without a known name prints as
// 04030201-0605-0807-090A-0B0C0D0E0F10.
const uint8_t kOdd[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Both LBAs are inclusive: 4096 to 12287 is 8192 sectors.
struct PartSpec {
    const uint8_t* type;
    uint64_t first, last;
    std::u16string name;
};

// A complete GPT disk with protective MBR, two entry arrays and two headers, consistent when
// constructed. Tests then damage single bytes, and call reseal() when the header CRC should still
// match.
class GptImage : public Image {
public:
    GptImage(uint32_t ss, uint64_t sectors, const std::vector<PartSpec>& parts_wanted)
        : Image(ss * sectors), ss_(ss), n_(sectors) {
        mbr_entry(0, 0, 0, 0xEE, 1, static_cast<uint32_t>(sectors - 1));
        array_sectors_ = (kEntries * 128 + ss - 1) / ss;
        // The primary array starts at LBA 2 and the backup array ends just before the backup
        // header. With 32768 sectors that is 32768 - 1 - 32 = LBA 32735.
        for (uint64_t array_lba : {uint64_t{2}, n_ - 1 - array_sectors_}) {
            for (size_t i = 0; i < parts_wanted.size(); ++i) {
                uint64_t at = array_lba * ss + i * 128;
                for (int b = 0; b < 16; ++b) put(at + b, parts_wanted[i].type[b]);
                put(at + 16, static_cast<uint8_t>(i + 1));  // unique GUID
                le(at + 32, parts_wanted[i].first, 8);
                le(at + 40, parts_wanted[i].last, 8);
                // The name field runs from byte 56 to the end of the 128-byte entry, which leaves
                // room for 36 UTF-16 units; longer names are cut so they can't spill into the next
                // entry.
                for (size_t c = 0; c < parts_wanted[i].name.size() && c < 36; ++c)
                    le(at + 56 + 2 * c, parts_wanted[i].name[c], 2);
            }
        }
        // Both arrays must be in place by now, because header() computes its array CRC from the
        // bytes in the image.
        header(1, n_ - 1, 2);
        header(n_ - 1, 1, n_ - 1 - array_sectors_);
    }
    // Writes the header at `lba` with the CRC of its array.
    void header(uint64_t lba, uint64_t alternate, uint64_t array_lba) {
        uint64_t at = lba * ss_;
        text(at, "EFI PART");
        le(at + 8, 0x00010000, 4);
        le(at + 12, 92, 4);
        le(at + 24, lba, 8);
        le(at + 32, alternate, 8);
        // First and last usable LBA, leaving out headers and arrays at both ends: 34 and 32734 on
        // the 512-byte test disk.
        le(at + 40, 2 + array_sectors_, 8);
        le(at + 48, n_ - 2 - array_sectors_, 8);
        le(at + 72, array_lba, 8);
        le(at + 80, kEntries, 4);
        le(at + 84, 128, 4);
        // Covers all 128 entries, used or not, so a later change anywhere in the array breaks this
        // CRC.
        le(at + 88, common::crc32(std::span(bytes()).subspan(array_lba * ss_, kEntries * 128)), 4);
        reseal(lba);
    }
    // Recomputes the header CRC after a field changed.
    void reseal(uint64_t lba) {
        uint64_t at = lba * ss_;
        // The header CRC covers its own field, which has to count as zero, so the old value is
        // cleared before the 92 bytes are summed.
        le(at + 16, 0, 4);
        le(at + 16, common::crc32(std::span(bytes()).subspan(at, 92)), 4);
    }
    uint64_t last() const { return n_ - 1; }

private:
    uint32_t ss_;
    uint64_t n_;
    uint64_t array_sectors_ = 0;
};

// The second entry lies before the first on disk, so the expected layouts also check that
// partitions come out sorted by start and not in array order.
const std::vector<PartSpec> kParts = {
    {kBasicData, 4096, 12287, u"Daten \u00fc"},
    {kEfiSystem, 2048, 4095, u"EFI"},
    {kOdd, 16384, 20479, u""},
};

std::string part(uint32_t kind, uint64_t first, uint64_t count, const std::string& text) {
    return std::to_string(kind) + " " + std::to_string(first * 512) + "+" + std::to_string(count * 512) + " " + text;
}

// The gap after the first two partitions is 16384 - 12288 = 4096 sectors. The usable sectors from
// 34 to 2047 get no line of their own.
const std::vector<std::string> kIntact = {
    part(1, 2048, 2048, "GPT EFI system|EFI"),    part(1, 4096, 8192, "GPT Microsoft basic data|Daten \xC3\xBC"),
    part(4, 12288, 4096, "Unallocated"),          part(1, 16384, 4096, "GPT 04030201-0605-0807-090A-0B0C0D0E0F10"),
    part(4, 20480, 32735 - 20480, "Unallocated"),  // up to the last usable LBA
};

struct GptCase {
    const char* name;
    std::function<void(GptImage&)> damage;
    std::vector<std::string> expected;  // empty: not GPT
    const char* note;
};

const GptCase kCases[] = {
    {"intact", [](GptImage&) {}, kIntact, ""},
    {"primary header CRC wrong: backup used", [](GptImage& img) { img.put(512 + 40, 0x99); }, kIntact,
     "using the backup header at LBA 32767"},
    {"primary header gone: backup found at the last LBA", [](GptImage& img) { img.text(512, "XXXXXXXX"); }, kIntact,
     "using the backup header at LBA 32767"},
    {"primary array CRC wrong: backup used", [](GptImage& img) { img.put(2 * 512 + 56, 'X'); }, kIntact,
     "primary GPT entry array at LBA 2 fails its CRC-32"},
    {"entry count out of range: backup used",
     [](GptImage& img) {
         // The header is resealed so that its CRC matches and only the range check can turn it
         // down.
         img.le(512 + 80, 1u << 20, 4);
         img.reseal(1);
     },
     kIntact, "entry size or count out of range"},
    {"both arrays damaged: entries used as read",
     [](GptImage& img) {
         // Byte 200 is in the second entry, at unit 8 of its name and so behind the end of "EFI".
         // Both array CRCs fail, but the entries still read the same, which is why kIntact is
         // expected.
         img.put(2 * 512 + 200, 0x55);
         img.put((img.last() - 32) * 512 + 200, 0x55);
     },
     kIntact, "as read"},
    {"both headers damaged: not GPT",
     [](GptImage& img) {
         // Changes the first usable LBA in both headers without resealing, so both CRCs fail.
         img.put(512 + 40, 0x99);
         img.put(img.last() * 512 + 40, 0x99);
     },
     {},
     "neither GPT header is usable"},
    {"no protective MBR but a valid header",
     [](GptImage& img) {
         // Clears the only MBR entry. With no MBR partition to contradict it, a valid header is
         // enough; in the next case a 0x83 partition in the same slot makes the equally valid GPT
         // count as stale.
         for (int i = 0; i < 16; ++i) img.put(0x1BE + i, 0);
     },
     kIntact, "no protective MBR"},
    {"MBR partitions and a stale GPT: not GPT",
     [](GptImage& img) { img.mbr_entry(0, 0, 0, 0x83, 2048, 4096); },
     {},
     ""},
};

}  // namespace

TEST(GptLayout, PrimaryBackupAndDamage) {
    for (const GptCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case damages its own new image, so nothing carries over to the next.
        GptImage img(512, kDiskSectors, kParts);
        c.damage(img);
        ptable::MemorySource source(img.bytes(), 512);
        ptable::Diagnostics diags;
        auto layout = ptable::read_gpt_layout(source, diags);
        expect_layout(layout, diags, c.note, c.expected);
    }
}

TEST(GptLayout, BadEntriesAreDroppedOrCut) {
    std::vector<PartSpec> parts_wanted = kParts;
    // The added entries have indexes 3 to 6, while the notes count from one and call them 4 to 7.
    // This one falls inside LBAs 4096 to 12287, which are already taken.
    parts_wanted.push_back({kBasicData, 5000, 6000, u"overlap"});
    parts_wanted.push_back({kBasicData, kDiskSectors + 5, kDiskSectors + 10, u"past"});
    parts_wanted.push_back({kBasicData, 30000, 29000, u"reversed"});
    parts_wanted.push_back({kBasicData, 24576, kDiskSectors + 100, u"over"});
    GptImage img(512, kDiskSectors, parts_wanted);
    ptable::MemorySource source(img.bytes(), 512);
    ptable::Diagnostics diags;
    auto layout = ptable::read_gpt_layout(source, diags);
    ASSERT_TRUE(layout.has_value());
    // The old free tail is replaced, since the oversized entry now starts at 24576. It leaves a
    // gap of 4096 sectors and is cut at the end of the disk to 8192 sectors. That runs beyond the
    // last usable LBA 32734, hence the "kept" note.
    std::vector<std::string> expected(kIntact.begin(), kIntact.end() - 1);
    expected.push_back(part(4, 20480, 4096, "Unallocated"));
    expected.push_back(part(1, 24576, kDiskSectors - 24576, "GPT Microsoft basic data|over"));
    EXPECT_EQ(describe(*layout), expected);
    std::string notes = joined(diags);
    for (const char* text : {"entry 4 at LBA 5000 overlaps", "entry 5 starts at LBA 32773, past the end",
                             "entry 6 ends (LBA 29000) before it starts", "entry 7 runs past the end of the disk",
                             "lies outside the usable area; kept"}) {
        EXPECT_NE(notes.find(text), std::string::npos) << text << "\n" << notes;
    }
}

TEST(GptLayout, FourKiBSectors) {
    // The same 16 MiB in larger sectors: LBA 256 is byte 1048576, and 1024 sectors are 4194304
    // bytes.
    GptImage img(4096, 4096, {{kBasicData, 256, 1279, u"big"}});
    ptable::MemorySource source(img.bytes(), 4096);
    ptable::Diagnostics diags;
    auto layout = ptable::read_gpt_layout(source, diags);
    ASSERT_TRUE(layout.has_value()) << joined(diags);
    ASSERT_FALSE(layout->entries.empty());
    EXPECT_EQ(describe(*layout)[0], "1 1048576+4194304 GPT Microsoft basic data|big");
    // Read with 512-byte sectors, the same bytes hold no GPT at LBA 1.
    ptable::MemorySource wrong(img.bytes(), 512);
    // LBA 1 would now be byte 512, but the primary header is at byte 4096. The backup is missed as
    // well, as it starts 4096 bytes before the end and not 512.
    EXPECT_FALSE(ptable::read_gpt_layout(wrong, diags).has_value());
}
