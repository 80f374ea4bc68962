// Disk identification rules that need no disk: translated geometry and the
// decoding of serial numbers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "device/identify.h"

using devio::decode_storage_serial;
using devio::serial_from_identify_block;

namespace {

// An identify block whose words 10..19 hold `serial` in ATA string order.
std::array<std::byte, 512> identify_block(const char (&serial)[21]) {
    std::array<std::byte, 512> block{};
    for (int i = 0; i < 20; i += 2) {
        block[20 + i] = static_cast<std::byte>(serial[i + 1]);  // low byte of the word
        block[20 + i + 1] = static_cast<std::byte>(serial[i]);  // high byte: first character
    }
    return block;
}

}  // namespace

TEST(Identify, TranslatedGeometryDoublesHeadsUntilCylindersFit) {
    struct Case {
        uint64_t length;
        uint32_t heads;
        uint64_t cylinders;
    } cases[] = {
        {1000204886016ull, 255, 121601},  // 1 TB: heads reach 256 and become 255
        {524288000ull, 16, 1015},         // 4063, 2031, 1015 cylinders
        {512ull * 4 * 63 * 1000, 4, 1000},
        {0, 4, 0},
    };
    for (const Case& c : cases) {
        qv_geometry geometry = devio::translated_geometry(c.length);
        EXPECT_EQ(geometry.tracks_per_cylinder, c.heads) << c.length;
        EXPECT_EQ(geometry.cylinders, c.cylinders) << c.length;
        EXPECT_EQ(geometry.sectors_per_track, 63u);
        EXPECT_EQ(geometry.bytes_per_sector, 512u);
    }
}

TEST(Identify, SerialFromIdentifyBlock) {
    auto serial = identify_block("WD-WCC4E1234567     ");
    EXPECT_EQ(serial_from_identify_block(serial), "WD-WCC4E1234567");
    auto spaces = identify_block("                    ");
    EXPECT_EQ(serial_from_identify_block(spaces), "");
    auto leading_spaces = identify_block("        S3Z9NB0K1234");  // last character counts
    EXPECT_EQ(serial_from_identify_block(leading_spaces), "        S3Z9NB0K1234");
    EXPECT_EQ(serial_from_identify_block(std::span<const std::byte>(serial.data(), 30)), "");  // too short
}

TEST(Identify, StorageSerialTextDecoding) {
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"3132333435363738", "21436587"},  // hex pairs, then pairs swapped
        {"2020313233342020", "2143"},      // spaces inside decode, outer ones trimmed
        {"ABCD", "BADC"},                  // hex that decodes to unprintable bytes: taken as text
        {"S3Z9NB0K", "3S9ZBNK0"},
        {std::string("AB\x01"
                     "CD",
                     5),
         ""},  // unprintable before the end: no serial
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_storage_serial(c.text), c.expected) << c.text;
}

TEST(Identify, SerialDeliveryAndImageIdentity) {
    char out[8] = {};
    uint32_t size = sizeof out;
    EXPECT_EQ(devio::deliver_serial("ABC123", out, &size), 1u);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(std::string(out, 6), "ABC123");
    size = 4;
    EXPECT_EQ(devio::deliver_serial("ABC123", out, &size), 8u);
    EXPECT_EQ(size, 6u);

    std::array<std::byte, 4096> first{};
    std::string a = devio::image_serial(64 << 20, first);
    EXPECT_LE(a.size(), 32u);
    EXPECT_EQ(a, devio::image_serial(64 << 20, first));  // stable
    first[100] = std::byte{1};
    EXPECT_NE(a, devio::image_serial(64 << 20, first));
    EXPECT_NE(a, devio::image_serial(65 << 20, std::array<std::byte, 4096>{}));
}
