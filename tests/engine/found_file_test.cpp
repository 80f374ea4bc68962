// Found-file handles: opening, reading across runs of one fork, continuing
// where the last read stopped, and the limit of 32 open files per instance.
#include <gtest/gtest.h>

#include "volfw_fixture.h"

using volfw_test::file;
using volfw_test::Scan;

namespace {

// Multiplying by 13 alone repeats every 256 bytes, which would make all units identical. Adding i
// / 512 shifts each unit by its number, so the fixture's 128 units differ from each other at any
// given offset and a read from the wrong unit shows up.
std::vector<std::byte> patterned(size_t size) {
    std::vector<std::byte> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::byte>((i * 13 + i / 512) & 0xFF);
    return bytes;
}

// The count bytes starting at unit * 512 + from must lie inside the image; they may run on into
// the next unit.
std::vector<std::byte> unit_bytes(const std::vector<std::byte>& image, uint64_t unit, uint64_t from, size_t count) {
    auto begin = image.begin() + static_cast<std::ptrdiff_t>(unit * 512 + from);
    return std::vector<std::byte>(begin, begin + static_cast<std::ptrdiff_t>(count));
}

std::vector<std::byte> concat(std::initializer_list<std::vector<std::byte>> parts) {
    std::vector<std::byte> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace

// Both files have size 3 * 512 - 100 = 1436 but runs of 1536 bytes, so a test can tell a limit set
// by the size from one set by the runs. A run is written as fork, unit count, first unit.
class FoundFile : public ::testing::Test {
protected:
    FoundFile() : image_(patterned(64 * 1024)), scan_(image_) {
        // Units 10-11 and 20 hold the data; unit 50 is another fork.
        scan_.add(file(30, 2, 3 * 512 - 100), "data.bin", {{0, 2, 10}, {1, 1, 50}, {0, 1, 20}});
        scan_.add(file(31, 2, 3 * 512 - 100), "single.bin", {{0, 2, 10}, {0, 1, 20}});
        scan_.finish();
        entry_ = scan_.named("data.bin");
    }
    uint16_t open() {
        uint16_t handle = 0;
        qv_create_df(&scan_.par(), entry_, &handle);
        return handle;
    }

    // Must stay declared before scan_: members are built in this order, and scan_ is constructed
    // from image_.
    std::vector<std::byte> image_;
    Scan scan_;
    qv_scan_file_info* entry_ = nullptr;
};

TEST_F(FoundFile, ReadsFollowTheRunsOfOneForkAndContinue) {
    uint16_t handle = open();
    ASSERT_NE(handle, QV_HANDLE_NONE);
    std::vector<std::byte> got(2000);
    // More than the runs hold: what they hold, skipping the other fork.
    EXPECT_EQ(qv_read_df(handle, got.data(), 2000, 0), 3u * 512);
    // All 1536 bytes of the runs count, including the 100 beyond the file size of 1436.
    got.resize(3 * 512);
    EXPECT_EQ(got, concat({unit_bytes(image_, 10, 0, 1024), unit_bytes(image_, 20, 0, 512)}));
    qv_close_df(handle);

    // The first handle stands at the end of the runs, so a new one is opened to start from 0. The
    // last argument moves on from the current position: 700 lands at 700 - 512 = 188 in unit 11,
    // and a later 0 stays at 800.
    handle = open();
    std::vector<std::byte> first(100), second(100);
    EXPECT_EQ(qv_read_df(handle, first.data(), 100, 700), 100u);  // inside unit 11
    EXPECT_EQ(first, unit_bytes(image_, 11, 188, 100));
    EXPECT_EQ(qv_read_df(handle, second.data(), 100, 0), 100u);  // continues at 800
    EXPECT_EQ(second, unit_bytes(image_, 11, 288, 100));
    qv_close_df(handle);
}

TEST_F(FoundFile, ReadingAtTheEndFailsOnlyWhenTheHandleIsThereToo) {
    entry_ = scan_.named("single.bin");  // size 1436, runs of 1536 bytes
    uint16_t handle = open();
    std::vector<std::byte> got(512);
    // Of the 1536 bytes, 36 are left after 1500, which is byte 1500 - 1024 = 476 of unit 20.
    EXPECT_EQ(qv_read_df(handle, got.data(), 512, 1500), 36u);  // past the size, but the handle was not
    EXPECT_EQ(got[0], image_[20 * 512 + 476]);
    EXPECT_EQ(qv_read_df(handle, got.data(), 512, 0), 0u);  // now the handle is past the end too
    EXPECT_NE(scan_.log().find(" MODE :filesys.cpp FUNC :qv_read_df() TYPE:23 "), std::string::npos) << scan_.log();
    qv_close_df(handle);
}

TEST_F(FoundFile, ThirtyTwoFilesAtMostPerInstance) {
    std::vector<uint16_t> handles;
    for (int i = 0; i < QV_FILE_HANDLES; ++i) handles.push_back(open());
    for (uint16_t handle : handles) EXPECT_NE(handle, QV_HANDLE_NONE);
    EXPECT_EQ(open(), QV_HANDLE_NONE);
    EXPECT_NE(scan_.log().find(" MODE :filesys.cpp FUNC :qv_create_df() TYPE:21 "), std::string::npos) << scan_.log();
    qv_close_df(handles[5]);
    // Handle 5 is the only free one, so it must come back; the loop below then closes this new
    // opening too.
    EXPECT_EQ(open(), handles[5]);
    for (uint16_t handle : handles) qv_close_df(handle);
}

TEST(NameConversion, Utf8BecomesUtf16) {
    uint16_t* converted = nullptr;
    // A null pointer asks for an allocated buffer, which the caller frees. The result counts
    // UTF-16 units without the terminator: 6 + 1 + 1 + 2 = 10.
    EXPECT_EQ(utf8_to_utf16_buffer("Fotos \xC3\xA4 \xF0\x9F\x93\xB7", &converted, 0), 10);
    EXPECT_EQ(converted[6], 0x00E4);
    EXPECT_EQ(converted[8], 0xD83D);  // a surrogate pair
    EXPECT_EQ(converted[10], 0);
    qv_free(converted);

    uint16_t small[4];
    uint16_t* mine = small;
    EXPECT_EQ(utf8_to_utf16_buffer("too long", &mine, 4), -1);
    EXPECT_EQ(errno, E2BIG);
    converted = nullptr;
    // The byte C3 needs a continuation byte, and "(" is not one. The pointer stays null, so there
    // is nothing to free.
    EXPECT_EQ(utf8_to_utf16_buffer("bad \xC3(", &converted, 0), -1);
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_EQ(converted, nullptr);
}
