// Helpers of the device tests: image files with a recognisable byte pattern
// in a scratch folder, device records opened on them, and the engine log.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/cache.h"
#include "devio.h"
#include "logsetup.h"
#include "test_support.h"

namespace device_test {

using Bytes = std::vector<uint8_t>;

// Bytes whose value depends on the position, seeded so two fills differ.
inline Bytes pattern(size_t size, uint8_t seed = 0) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 251 + seed * 31 + 1) & 0xFF);
    return bytes;
}

inline void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes read_bytes(const std::filesystem::path& path) {
    std::string text = testing_support::read_file(path);
    return Bytes(text.begin(), text.end());
}

// Writes bytes into an existing file behind the engine's back.
inline void patch_file(const std::filesystem::path& path, uint64_t offset, const Bytes& bytes) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void apply(Bytes& image, uint64_t offset, const Bytes& bytes) {
    if (image.size() < offset + bytes.size()) image.resize(offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}

inline Bytes slice(const Bytes& bytes, uint64_t offset, uint64_t length) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                 bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

inline dev_oper_table* device_ops() { return qv_init_sys()->dev_oper; }

// A device record the way a caller fills its own: zeroed, then opened.
inline qv_dev_info open_record(const std::filesystem::path& path, uint32_t mode, uint32_t sector_size = 512) {
    qv_dev_info dev = {};
    dev.sector_size = sector_size;
    dev.operate = mode;
    EXPECT_EQ(device_ops()->create_dev(path.c_str(), &dev.handle, &dev.access), 0u) << path;
    return dev;
}

// The blocks of a device's cache in search order (anchor first).
inline std::vector<qv_cache_block*> cache_blocks(const qv_dev_info& dev) {
    std::vector<qv_cache_block*> blocks;
    if (qv_cache_block* block = dev.dev_data.ring) {
        do {
            blocks.push_back(block);
            block = block->prev;
        } while (block != dev.dev_data.ring);
    }
    return blocks;
}

inline Bytes block_bytes(qv_cache_block* block) {
    const uint8_t* data = devio::cache_data(block);
    return Bytes(data, data + block->length);
}

// The engine never frees a device's whole cache; tests do, so the leak
// checker sees only real leaks.
inline void drop_cache(qv_dev_info& dev) {
    for (qv_cache_block* block : cache_blocks(dev)) qv_free(block);
    dev.dev_data.ring = nullptr;
    dev.dev_data.dev_buf_size = 0;
}

inline void close_record(qv_dev_info& dev) {
    drop_cache(dev);
    device_ops()->close(&dev);
}

inline uint64_t position_of(const qv_dev_info& dev) {
    return static_cast<uint64_t>(lseek(static_cast<int>(dev.handle), 0, SEEK_CUR));
}

// A scratch folder with the engine log open in it and write mode on; the
// log's text is available once the test calls log_text().
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        qv_init_log();
        qv_set_write_mode(1);
    }
    void TearDown() override {
        qv_set_write_mode(0);
        qv_exit_log();
    }
    std::string log_text() {
        qv_exit_log();
        std::string text = testing_support::read_file(dir_.file(QV_LOG_FILE_NAME));
        qv_init_log();  // a new start truncates, so keep what was read
        return text;
    }
    std::filesystem::path image(const Bytes& bytes, const char* name = "disk.img") {
        auto path = dir_.file(name);
        write_bytes(path, bytes);
        return path;
    }

    testing_support::ScratchDir dir_;
};

}  // namespace device_test
