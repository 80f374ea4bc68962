// Device operations on image files: opening, positioning, direct and file
// transfers, the I/O modes, and the read-only default.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <thread>

#include <cstring>
#include <filesystem>

#include "device_test_util.h"

using namespace device_test;

namespace {

constexpr uint32_t kDirect = QV_OPERATE_DIRECT;
constexpr uint32_t kCached = QV_OPERATE_CACHED;
constexpr uint32_t kFile = QV_OPERATE_FILE;
constexpr uint32_t kWriteThrough = QV_OPERATE_WRITE_THROUGH;

using DeviceOpen = DeviceTest;
using DirectIo = DeviceTest;
using IoModes = DeviceTest;
using ReadOnlyDefault = DeviceTest;

}  // namespace

// Failures come back as numbers: 3 for a device that could not be opened, 10 for a null argument.
// The errors in the log are system error numbers, 2 for a missing path and 9 for a bad descriptor.
TEST_F(DeviceOpen, CreateReportsMissingDevicesAndNullArguments) {
    // Starts at a value that is not the invalid handle, so the check below proves that a failed
    // create overwrites it.
    qv_handle handle = 7;
    uint32_t access = 0;
    EXPECT_EQ(device_ops()->create_dev(dir_.file("absent.img").c_str(), &handle, &access), 3u);
    EXPECT_EQ(handle, QV_INVALID_HANDLE);
    EXPECT_EQ(device_ops()->create_dev(nullptr, &handle, &access), 10u);
    EXPECT_EQ(device_ops()->create_dev("x", nullptr, &access), 10u);
    EXPECT_EQ(device_ops()->close(nullptr), 10u);
    // The size answer has 32 bits, and its largest value, 2^32 - 1, stands for failure.
    EXPECT_EQ(device_ops()->file_size(QV_INVALID_HANDLE), 4294967295u);

    std::string log = log_text();
    EXPECT_NE(log.find("MODE :win_sys FUNC :create_device() TYPE:3 PAR :0 device " + dir_.file("absent.img").string() +
                       " could not be opened, error 2"),
              std::string::npos)
        << log;
    for (const char* expected : {
             "MODE :win_sys FUNC :create_device() TYPE:10 PAR :0 no device path or no answer field given",
             "MODE :win_sys FUNC :close_device() TYPE:10 PAR :0 no device record given",
             "MODE :win_sys FUNC :file_size_of() TYPE:6 PAR :0 the size of an open device or file could not be read, "
             "error 9",
         }) {
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
    }
}

// Follows one file through its life. open_dev() and clear() answer 1 for success and 0 for
// failure, while close() answers 0 for success and an error number otherwise, so the results
// cannot be tested alike.
TEST_F(DeviceOpen, OwnFileIsCreatedWrittenTruncatedAndClosed) {
    qv_dev_info file = {};
    file.operate = kFile;
    auto path = dir_.file("state.dat");
    ASSERT_EQ(device_ops()->open_dev(path.c_str(), &file.handle, &file.access), 1u);
    EXPECT_EQ(file.access, static_cast<uint32_t>(QV_ACCESS_READ_WRITE));

    const char text[] = "0123456789";
    // Writing 10 bytes at offset 3 of a new file makes it 3 + 10 = 13 bytes long. The terminating
    // zero of text is not written.
    EXPECT_EQ(device_ops()->dev_write(&file, text, 10, 3), 10u);
    EXPECT_EQ(device_ops()->file_size(file.handle), 13u);
    char back[10] = {};
    EXPECT_EQ(device_ops()->dev_read(&file, back, 10, 3), 10u);
    EXPECT_EQ(std::memcmp(back, text, 10), 0);

    // clear() takes only a handle and cuts at its current position, so the seek decides the new
    // size: 8 of the 13 bytes remain.
    ASSERT_EQ(device_ops()->seek(&file, 8), 1u);
    EXPECT_EQ(device_ops()->clear(file.handle), 1u);
    EXPECT_EQ(std::filesystem::file_size(path), 8u);

    // Kept to show that close() leaves the record's handle alone, and to call clear() on a
    // descriptor that is already closed.
    qv_handle handle = file.handle;
    EXPECT_EQ(device_ops()->close(&file), 0u);
    EXPECT_EQ(file.handle, handle);  // the record keeps the old value
    // Since the record still holds the old number, a second close reaches the system with a closed
    // descriptor and fails with error 9.
    EXPECT_EQ(device_ops()->close(&file), 4u);
    EXPECT_EQ(device_ops()->clear(handle), 0u);

    qv_handle none = 0;
    uint32_t access = 0;
    // The parent folder does not exist, so the file cannot be made. open_dev() answers 0 here,
    // where create_dev() answers 3 for a path it cannot open.
    EXPECT_EQ(device_ops()->open_dev(dir_.file("no/such/folder").c_str(), &none, &access), 0u);
    std::string log = log_text();
    EXPECT_NE(log.find("MODE :win_sys FUNC :close_device() TYPE:4 PAR :0 device 0 could not be closed, error 9"),
              std::string::npos)
        << log;
    EXPECT_NE(
        log.find("MODE :win_sys FUNC :clear_file() TYPE:7 PAR :0 a file could not be cut at its current position, "
                 "error 9"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("MODE :win_sys FUNC :open_file() TYPE:3 PAR :0 file " + dir_.file("no/such/folder").string() +
                       " could not be opened or made, error 2"),
              std::string::npos)
        << log;
}

// Direct mode moves 1000 down to 512, the start of its sector, and leaves 1024 alone because it is
// already a multiple of 512. The other modes keep the exact byte.
TEST_F(DeviceOpen, SeekRoundsDownToTheSectorOnlyInDirectMode) {
    auto path = image(pattern(4096));
    struct Case {
        uint32_t mode;
        uint64_t offset, position;
    } cases[] = {{kDirect, 1000, 512}, {kDirect, 1024, 1024}, {kCached, 1000, 1000}, {kFile, 1000, 1000}};
    for (const Case& c : cases) {
        // A fresh record for each case, so the position found can only come from this seek.
        qv_dev_info dev = open_record(path, c.mode);
        EXPECT_EQ(device_ops()->seek(&dev, c.offset), 1u);
        EXPECT_EQ(position_of(dev), c.position) << c.mode << " " << c.offset;
        close_record(dev);
    }
    qv_dev_info dev = open_record(path, kFile);
    // 2^63 is one more than the largest signed 64-bit file offset, so the seek must be refused.
    EXPECT_EQ(device_ops()->seek(&dev, uint64_t{1} << 63), 0u);
    EXPECT_EQ(device_ops()->seek(nullptr, 0), 0u);
    close_record(dev);
}

// The name field takes up to 99 characters. A longer name is refused as a whole rather than cut,
// so a record cannot end up naming a different device.
TEST_F(DeviceOpen, AttributesSetNameAndMode) {
    dev_attr_table* attr = qv_init_sys()->dev_attr;
    qv_dev_info dev = {};
    attr->set_name(&dev, "/dev/sdb");
    EXPECT_STREQ(dev.name, "/dev/sdb");
    std::string long_path(100, 'p');
    attr->set_name(&dev, long_path.c_str());
    EXPECT_STREQ(dev.name, "/dev/sdb");  // 100 characters do not fit: unchanged
    // The longest name that fits, one character shorter than the refused one; together they pin
    // the limit from both sides.
    attr->set_name(&dev, std::string(99, 'q').c_str());
    EXPECT_EQ(std::string(dev.name), std::string(99, 'q'));

    attr->set_operate(&dev, kWriteThrough);
    EXPECT_EQ(attr->get_operate(&dev), kWriteThrough);
    // With a null record the setters only log, and get_operate() answers 0.
    attr->set_name(nullptr, "x");
    attr->set_operate(nullptr, 1);
    EXPECT_EQ(attr->get_operate(nullptr), 0u);
    std::string log = log_text();
    for (const char* expected : {
             "MODE :win_sys FUNC :set_name() TYPE:10 PAR :0 no device record or no name given",
             "MODE :win_sys FUNC :set_operate() TYPE:10 PAR :0 no device record given: I/O mode 1 not set",
             "MODE :win_sys FUNC :get_operate() TYPE:10 PAR :0 no device record given",
         }) {
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
    }
}

// Direct reads move whole 512-byte units from a 512-byte position; the
// handle's position afterwards shows the span that was read.
TEST_F(DirectIo, ReadsTheSectorSpanAndDeliversTheRequestedBytes) {
    // For offset 1000 and length 100 the end, 1100, is rounded up to 1536, so two sectors are read
    // and 100 bytes are copied from 1000 - 512 = 488 on. At offset 4000 only 4096 - 4000 = 96
    // bytes exist, and that is the result.
    Bytes disk = pattern(4096);
    auto path = image(disk);
    struct Case {
        uint64_t offset;
        uint32_t length, result;
    } cases[] = {
        {1000, 100, 100},                    // span 512..1535, bytes 488..587 of it
        {512, 1024, 1024},                   // aligned: straight into the caller's buffer
        {0, 1, 1},         {4000, 200, 96},  // runs past the end: only what exists
        {5000, 10, 0},                       // wholly past the end
    };
    for (const Case& c : cases) {
        qv_dev_info dev = open_record(path, kDirect);
        Bytes got(c.length, 0xEE);
        EXPECT_EQ(device_ops()->dev_read(&dev, got.data(), c.length, c.offset), c.result) << c.offset;
        // Only the delivered bytes are compared; nothing is asked of the rest of the buffer after
        // a short read.
        EXPECT_EQ(slice(got, 0, c.result), slice(disk, c.offset, c.result)) << c.offset;
        close_record(dev);
    }
}

// The scan, the bitmap builder and a preview read one device record at the
// same time: each read must get its own bytes.
TEST_F(DirectIo, ConcurrentReadsOfOneRecordGetTheirOwnBytes) {
    // Both threads share one record and so one handle. A read that relied on the handle's shared
    // position, or on a buffer kept in the record, could return the other thread's bytes.
    Bytes disk = pattern(1 << 20);
    auto path = image(disk);
    qv_dev_info dev = open_record(path, kDirect);
    // Failures are counted atomically and checked once after the joins, so the threads change no
    // other shared test state.
    std::atomic<int> wrong{0};
    auto reader = [&](uint64_t first) {
        Bytes got(700);
        for (uint64_t i = 0; i < 2000; ++i) {
            // The step is 8 * 512 + 3, so the start moves 3 bytes within its sector from one read
            // to the next, until the offset wraps, and nearly all reads are unaligned. The modulus
            // keeps offset + 700 inside the image, so a short read is always an error.
            uint64_t offset = (first + i * 4099) % ((1 << 20) - 700);
            if (device_ops()->dev_read(&dev, got.data(), 700, offset) != 700 || got != slice(disk, offset, 700)) {
                ++wrong;
            }
        }
    };
    std::thread a(reader, 0), b(reader, 333333);
    // Both readers must have ended before the record they use is closed.
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    close_record(dev);
}

// Writes that do not cover whole sectors read, modify and write the sectors
// around them; nothing outside the request changes and an image does not
// grow by sector padding.
TEST_F(DirectIo, PartialSectorWritesKeepTheNeighbours) {
    // At offset 100 the write ends at 612 and touches sectors 0 and 1. At 900 the sector reaches
    // to 1024 but the image must stay at 1000 bytes, and at 950 it must grow to 950 + 100 = 1050,
    // not to the sector end at 1536.
    struct Case {
        uint64_t offset;
        uint32_t length, sector_size;
        size_t image_size;
    } cases[] = {
        {100, 512, 512, 4096},    // read-modify-write of 0..1023
        {512, 1024, 512, 4096},   // aligned: written unchanged
        {4196, 10, 4096, 16384},  // 4 KiB sectors
        {1000, 30, 0, 4096},      // zeroed record: 512-byte sectors
        {900, 10, 512, 1000},     // near the end: image keeps its size
        {950, 100, 512, 1000},    // past the end: grows only to the data
    };
    for (const Case& c : cases) {
        Bytes disk = pattern(c.image_size);
        auto path = image(disk);
        // The sector size belongs to the record, so the same write code is tried with 512, 4096
        // and an unset size of 0.
        qv_dev_info dev = open_record(path, kDirect, c.sector_size);
        Bytes data = pattern(c.length, 9);
        EXPECT_EQ(device_ops()->dev_write(&dev, data.data(), c.length, c.offset), c.length) << c.offset;
        close_record(dev);
        apply(disk, c.offset, data);
        // Comparing the whole image catches a damaged neighbour byte as well as a wrong length.
        EXPECT_EQ(read_bytes(path), disk) << c.offset;
    }
}

// Where written data becomes visible in each mode, and which device flag
// the write sets.
TEST_F(IoModes, WritesReachTheDeviceAsTheModeSays) {
    // The flag column is the complete value of dev.flags after one write, so a mode that set an
    // additional flag would fail too.
    struct Case {
        uint32_t mode;
        bool on_device_before_sync;
        uint16_t flag;
    } cases[] = {
        {kDirect, true, QV_DEV_FORCED},
        {kCached, false, QV_DEV_FILL_ON_READ},
        {kFile, true, 0},
        {kWriteThrough, true, QV_DEV_FORCED},
    };
    for (const Case& c : cases) {
        Bytes disk = pattern(8192);
        auto path = image(disk);
        qv_dev_info dev = open_record(path, c.mode);
        Bytes data = pattern(100, 3);
        EXPECT_EQ(device_ops()->dev_write(&dev, data.data(), 100, 1000), 100u) << c.mode;
        EXPECT_EQ(dev.flags, c.flag) << c.mode;
        Bytes written = disk;
        apply(written, 1000, data);
        // Compares for equality and then with the expected answer, so cached mode must show the
        // image still without the new data.
        EXPECT_EQ(read_bytes(path) == written, c.on_device_before_sync) << c.mode;

        Bytes back(300);
        // Reads 900 to 1199 around the 100 bytes written at 1000. In cached mode the middle comes
        // from the cache and both sides from the device, and the caller must not notice.
        EXPECT_EQ(device_ops()->dev_read(&dev, back.data(), 300, 900), 300u) << c.mode;
        EXPECT_EQ(back, slice(written, 900, 300)) << c.mode;
        // After the sync the image must be the same in all four modes, whatever it held before.
        EXPECT_EQ(device_ops()->sync(&dev), 1u) << c.mode;
        EXPECT_EQ(read_bytes(path), written) << c.mode;
        close_record(dev);
    }
}

// A write the device does not take is never reported as done: the record
// below claims read-write access over a descriptor opened for reading.
TEST_F(IoModes, FailedWritesReportNothingWritten) {
    // In cached mode the write succeeds because it only reaches memory, and the error shows at the
    // sync. The direct and file modes fail at once and leave nothing pending, so their sync still
    // answers 1.
    struct Case {
        uint32_t mode;
        uint32_t write_result, sync_result;
    } cases[] = {
        {kDirect, 0, 1}, {kCached, 100, 0},      // taken into the cache; the sync then fails
        {kFile, 0, 1},   {kWriteThrough, 0, 0},  // the flush failed, so the write did too
        {7, 0, 1},                               // unknown mode: nothing written
    };
    Bytes disk = pattern(4096);
    // One image serves all cases, since no write may change it.
    auto path = image(disk);
    for (const Case& c : cases) {
        // The record is filled by hand because opening it normally would set an access that
        // matches the descriptor. The false access gets the write past the read-only check, so the
        // system itself refuses it with error 9.
        qv_dev_info dev = {};
        dev.operate = c.mode;
        dev.access = QV_ACCESS_READ_WRITE;
        dev.handle = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        Bytes data = pattern(100, 5);
        EXPECT_EQ(device_ops()->dev_write(&dev, data.data(), 100, 1000), c.write_result) << c.mode;
        EXPECT_EQ(device_ops()->sync(&dev), c.sync_result) << c.mode;
        EXPECT_EQ(read_bytes(path), disk) << c.mode;
        close_record(dev);
    }
    // The direct case logs 1024 bytes at 512 for a request of 100 bytes at 1000: the request
    // crosses the boundary at 1024, so the two sectors from 512 to 1535 are written.
    std::string log = log_text();
    // Failed system writes are logged as read records, the type they always had.
    for (const char* expected : {
             "MODE :win_sys FUNC :file_write() TYPE:6 PAR :0 device 0: write of 100 bytes at 1000 failed, error 9",
             "MODE :win_sys FUNC :device_write() TYPE:6 PAR :0 device 0: write of 1024 bytes at 512 failed, error 9",
             "MODE :devio FUNC :dev_write() TYPE:7 PAR :0 device 0: 100 bytes at 1000 could not be written through the "
             "cache",
             "MODE :win_sys FUNC :sync_device() TYPE:2 PAR :0 device 0: cached writes could not all be written to the "
             "device",
             "MODE :devio FUNC :write_back() TYPE:7 PAR :0 device 0: only 0 of 100 cached bytes at 1000 were written "
             "back",
             "MODE :win_sys FUNC :unknown_mode() TYPE:10 PAR :0 unknown I/O mode 7 of device 0",
         }) {
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
    }
}

// Covers both settings of the write mode. Each record is opened after the mode is set, and its
// access field shows the mode in force at that time.
TEST_F(ReadOnlyDefault, DevicesOpenReadOnlyAndRefuseWritesUntilWriteMode) {
    Bytes disk = pattern(4096);
    auto path = image(disk);
    qv_set_write_mode(0);
    for (uint32_t mode : {kDirect, kCached, kFile, kWriteThrough}) {
        qv_dev_info dev = open_record(path, mode);
        EXPECT_EQ(dev.access, static_cast<uint32_t>(QV_ACCESS_READ));
        Bytes data = pattern(512, 2);
        EXPECT_EQ(device_ops()->dev_write(&dev, data.data(), 512, 512), 0u) << mode;
        // A refused write leaves nothing to flush, so the sync has no work and succeeds.
        EXPECT_EQ(device_ops()->sync(&dev), 1u) << mode;
        // The refusal comes before the cache: a block kept here would be served to later reads
        // although it could never reach the device.
        EXPECT_EQ(dev.dev_data.ring, nullptr) << mode;
        Bytes back(100);
        EXPECT_EQ(device_ops()->dev_read(&dev, back.data(), 100, 1000), 100u) << mode;  // reading still works
        close_record(dev);
    }
    // Checked once after all four modes, because a single byte written by any of them would still
    // show.
    EXPECT_EQ(read_bytes(path), disk);
    std::string log = log_text();
    // The parentheses hold the record's name, which is empty here.
    EXPECT_NE(log.find("MODE :win_sys FUNC :refuse_read_only() TYPE:7 PAR :0 device 0 () is open read-only: 512 bytes "
                       "at 512 not written"),
              std::string::npos)
        << log;

    qv_set_write_mode(1);
    // A new record is opened for the write, and the same request that was refused above now
    // returns its full 512 bytes.
    qv_dev_info dev = open_record(path, kDirect);
    EXPECT_EQ(dev.access, static_cast<uint32_t>(QV_ACCESS_READ_WRITE));
    Bytes data = pattern(512, 2);
    EXPECT_EQ(device_ops()->dev_write(&dev, data.data(), 512, 512), 512u);
    close_record(dev);
    apply(disk, 512, data);
    EXPECT_EQ(read_bytes(path), disk);
}
