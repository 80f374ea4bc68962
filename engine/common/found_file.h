// Reading what a scan found, through the found-file operations of the
// partition's file system (create, read on, close). fennick-cli's recovery
// and the GUI's preview, thumbnails and recovery read this way, the GUI from
// several threads: every call into the operations is serialised here,
// because the engine's table of open found files has no lock of its own.
#pragma once

#include <cstdint>

struct partition;
struct qv_found_file_ops;
struct qv_scan_file_info;
struct ui_partition_interface;

namespace common {

class FoundFile {
public:
    static constexpr uint32_t kChunk = 1 << 20;

    FoundFile(ui_partition_interface* partitions, partition* source, qv_scan_file_info* node);
    ~FoundFile();
    FoundFile(const FoundFile&) = delete;
    FoundFile& operator=(const FoundFile&) = delete;

    bool is_open() const;
    // Reads the next `want` bytes (at most kChunk); false when fewer came.
    bool read_next(uint8_t* buffer, uint32_t want);

private:
    qv_found_file_ops* ops_ = nullptr;
    uint16_t handle_;
};

}  // namespace common
