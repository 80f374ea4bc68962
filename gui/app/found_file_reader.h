// A found file read whole into memory for the preview and the thumbnails
// (through common::FoundFile, which serialises the engine's calls).
#pragma once

#include <QByteArray>
#include <cstdint>

struct partition;
struct qv_scan_file_info;
struct ui_partition_interface;

// The whole of a found file of `size` bytes, read in chunks; empty with
// `ok` false when it could not be read whole.
QByteArray read_found_file(ui_partition_interface* partitions, partition* source, qv_scan_file_info* node,
                           std::uint64_t size, bool* ok);
