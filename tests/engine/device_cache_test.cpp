// The write-back cache of the cached I/O modes, checked on image files and
// through the blocks of the device's ring.
#include <gtest/gtest.h>

#include <filesystem>

#include "device_test_util.h"

using namespace device_test;

namespace {

constexpr uint32_t kBlock = 4096;
constexpr uint32_t kFullCache = 1024;  // blocks of 4 KiB in 4 MiB

class DeviceCache : public DeviceTest {
protected:
    // A sparse 16 MiB image opened in cached mode.
    qv_dev_info open_cached(uint16_t flags = 0) {
        path_ = dir_.file("disk.img");
        disk_ = pattern(64 * 1024);
        write_bytes(path_, disk_);
        std::filesystem::resize_file(path_, 16u << 20);
        disk_.resize(16u << 20);
        qv_dev_info dev = open_record(path_, QV_OPERATE_CACHED);
        dev.flags = flags;
        return dev;
    }

    uint32_t write(qv_dev_info& dev, uint64_t offset, const Bytes& data) {
        return device_ops()->dev_write(&dev, data.data(), static_cast<uint32_t>(data.size()), offset);
    }

    Bytes read(qv_dev_info& dev, uint64_t offset, uint32_t length) {
        Bytes bytes(length);
        EXPECT_EQ(device_ops()->dev_read(&dev, bytes.data(), length, offset), length) << offset;
        return bytes;
    }

    // Fills the cache to its limit with 4 KiB blocks at every second 4 KiB.
    void fill_cache(qv_dev_info& dev) {
        for (uint32_t i = 0; i < kFullCache; ++i) ASSERT_EQ(write(dev, i * 2ull * kBlock, pattern(kBlock, 1)), kBlock);
        ASSERT_EQ(dev.dev_data.dev_buf_size, 4u << 20);
    }

    std::filesystem::path path_;
    Bytes disk_;
};

}  // namespace

TEST_F(DeviceCache, WriteInsideABlockStaysInTheCacheUntilSync) {
    qv_dev_info dev = open_cached();
    Bytes block = pattern(kBlock, 1);
    Bytes inside = pattern(100, 2);
    ASSERT_EQ(write(dev, kBlock, block), kBlock);
    ASSERT_EQ(write(dev, kBlock + 100, inside), 100u);
    apply(block, 100, inside);

    auto blocks = cache_blocks(dev);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]->kind, 1);
    EXPECT_EQ(blocks[0]->start, kBlock);
    EXPECT_EQ(blocks[0]->dirty, 1);
    EXPECT_EQ(block_bytes(blocks[0]), block);
    EXPECT_EQ(dev.dev_data.dev_buf_size, kBlock);
    EXPECT_EQ(read_bytes(path_), disk_);  // nothing reached the image

    // Scribbled on the image behind the engine's back: a read that the block
    // serves cannot see it.
    patch_file(path_, kBlock, Bytes(kBlock, 0xAB));
    EXPECT_EQ(read(dev, kBlock + 50, 200), slice(block, 50, 200));

    ASSERT_EQ(device_ops()->sync(&dev), 1u);
    apply(disk_, kBlock, block);
    EXPECT_EQ(read_bytes(path_), disk_);
    EXPECT_EQ(cache_blocks(dev)[0]->dirty, 0);
    close_record(dev);
}

TEST_F(DeviceCache, ForcedBlocksAreWrittenAtEverySync) {
    qv_dev_info dev = open_cached(QV_DEV_FORCED);
    Bytes data = pattern(512, 4);
    ASSERT_EQ(write(dev, 0, data), 512u);
    ASSERT_EQ(cache_blocks(dev)[0]->forced, 1);
    ASSERT_EQ(device_ops()->sync(&dev), 1u);
    patch_file(path_, 0, Bytes(512, 0));
    ASSERT_EQ(device_ops()->sync(&dev), 1u);  // clean, but forced
    EXPECT_EQ(slice(read_bytes(path_), 0, 512), data);
    close_record(dev);
}

TEST_F(DeviceCache, WriteCoveringTwoBlocksFlushesThemAndLeavesOneBlock) {
    qv_dev_info dev = open_cached();
    Bytes first = pattern(kBlock, 1), second = pattern(kBlock, 2), both = pattern(2 * kBlock, 3);
    ASSERT_EQ(write(dev, 0, first), kBlock);
    ASSERT_EQ(write(dev, kBlock, second), kBlock);
    ASSERT_EQ(cache_blocks(dev).size(), 2u);

    ASSERT_EQ(write(dev, 0, both), 2 * kBlock);
    auto blocks = cache_blocks(dev);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]->start, 0u);
    EXPECT_EQ(blocks[0]->length, 2 * kBlock);
    EXPECT_EQ(dev.dev_data.dev_buf_size, 2 * kBlock);
    // The two dirty blocks went to the image before they were freed.
    Bytes image = read_bytes(path_);
    EXPECT_EQ(slice(image, 0, kBlock), first);
    EXPECT_EQ(slice(image, kBlock, kBlock), second);
    close_record(dev);
}

// A write overlapping the end of one block and the start of another fills
// both and caches only the gap; a read across all three sees every byte.
TEST_F(DeviceCache, OverlappingWritesMergeAndReadsSeeEveryCachedByte) {
    qv_dev_info dev = open_cached();
    ASSERT_EQ(write(dev, 0, pattern(kBlock, 1)), kBlock);
    ASSERT_EQ(write(dev, 2 * kBlock, pattern(kBlock, 2)), kBlock);
    Bytes across = pattern(2 * kBlock, 3);
    ASSERT_EQ(write(dev, kBlock / 2, across), 2 * kBlock);

    Bytes expected = slice(disk_, 0, 3 * kBlock);
    apply(expected, 0, pattern(kBlock, 1));
    apply(expected, 2 * kBlock, pattern(kBlock, 2));
    apply(expected, kBlock / 2, across);
    EXPECT_EQ(cache_blocks(dev).size(), 3u);
    EXPECT_EQ(dev.dev_data.dev_buf_size, 3 * kBlock);
    EXPECT_EQ(read_bytes(path_), disk_);

    dev.flags &= ~QV_DEV_FILL_ON_READ;  // keep the ring as it is for the reads
    EXPECT_EQ(read(dev, 0, 3 * kBlock), expected);
    EXPECT_EQ(read(dev, 100, 3 * kBlock), slice(
                                              [&] {
                                                  Bytes wider = slice(disk_, 0, 4 * kBlock);
                                                  apply(wider, 0, expected);
                                                  return wider;
                                              }(),
                                              100, 3 * kBlock));
    ASSERT_EQ(device_ops()->sync(&dev), 1u);
    EXPECT_EQ(slice(read_bytes(path_), 0, 3 * kBlock), expected);
    close_record(dev);
}

TEST_F(DeviceCache, ReadsFillTheCacheOnlyWhenComplete) {
    qv_dev_info dev = open_cached();
    ASSERT_EQ(write(dev, 0, pattern(512, 1)), 512u);  // sets fill-on-read
    EXPECT_EQ(read(dev, 8192, 1000), slice(disk_, 8192, 1000));
    ASSERT_EQ(cache_blocks(dev).size(), 2u);

    Bytes past_end(1000);
    uint64_t near_end = (16u << 20) - 200;
    EXPECT_EQ(device_ops()->dev_read(&dev, past_end.data(), 1000, near_end), 200u);
    EXPECT_EQ(cache_blocks(dev).size(), 2u);  // the 800 unread bytes were not cached
    close_record(dev);
}

// At 4 MiB the anchor block (the oldest here) is written back and then
// reused, or freed when it is smaller than the new data.
TEST_F(DeviceCache, FullCacheRecyclesTheAnchorBlock) {
    struct Case {
        uint32_t length, size_after;
    } cases[] = {
        {kBlock, 4u << 20},                  // reused as it is
        {1024, (4u << 20) - kBlock + 1024},  // reused and shrunk
        {2 * kBlock, (4u << 20) + kBlock},   // freed, then a new block
    };
    for (const Case& c : cases) {
        qv_dev_info dev = open_cached();
        fill_cache(dev);
        qv_cache_block* anchor = dev.dev_data.ring;
        ASSERT_EQ(anchor->start, 0u);
        Bytes data = pattern(c.length, 5);
        ASSERT_EQ(write(dev, 12u << 20, data), c.length);

        auto blocks = cache_blocks(dev);
        EXPECT_EQ(blocks.size(), kFullCache) << c.length;
        EXPECT_EQ(dev.dev_data.dev_buf_size, c.size_after) << c.length;
        EXPECT_EQ(blocks[1]->start, 12u << 20) << c.length;  // at the recent position
        EXPECT_EQ(block_bytes(blocks[1]), data) << c.length;
        for (qv_cache_block* block : blocks) EXPECT_NE(block->start, 0u) << c.length;
        Bytes image = read_bytes(path_);
        EXPECT_EQ(slice(image, 0, kBlock), pattern(kBlock, 1)) << c.length;            // written back
        EXPECT_EQ(slice(image, 12u << 20, c.length), Bytes(c.length, 0)) << c.length;  // still cached only
        close_record(dev);
    }
}

TEST_F(DeviceCache, FullCacheOfKeptBlocksWritesNewDataToTheDevice) {
    qv_dev_info dev = open_cached(QV_DEV_CACHE_KEEP);
    fill_cache(dev);
    Bytes data = pattern(kBlock, 6);
    ASSERT_EQ(write(dev, 12u << 20, data), kBlock);

    EXPECT_EQ(cache_blocks(dev).size(), kFullCache);
    EXPECT_EQ(dev.dev_data.dev_buf_size, 4u << 20);
    EXPECT_EQ(slice(read_bytes(path_), 12u << 20, kBlock), data);
    EXPECT_EQ(read(dev, 12u << 20, kBlock), data);
    std::string log = log_text();
    EXPECT_NE(log.find("MODE :devio FUNC :write_uncached() TYPE:17 PAR :0 device 0: every cache block is kept: 4096 "
                       "bytes at 12582912 written to the device"),
              std::string::npos)
        << log;
    close_record(dev);
}

TEST_F(DeviceCache, ZeroLengthWriteAddsNothing) {
    qv_dev_info dev = open_cached();
    Bytes none(1);
    EXPECT_EQ(device_ops()->dev_write(&dev, none.data(), 0, 4096), 0u);
    EXPECT_EQ(dev.dev_data.ring, nullptr);
    std::string log = log_text();
    EXPECT_NE(log.find("MODE :devio FUNC :add_block() TYPE:17 PAR :0 device 0: nothing to cache: a write of 0 bytes at "
                       "4096"),
              std::string::npos)
        << log;
    close_record(dev);
}
