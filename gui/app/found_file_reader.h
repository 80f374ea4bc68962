// Reading what a scan found, through the found-file operations of the
// partition's file system. The preview, the preview pane, the thumbnails
// and the recovery read this way, from the GUI thread and from workers;
// every call into the operations is serialised here, because the engine's
// table of open found files has no lock of its own.
#pragma once

#include <QByteArray>
#include <cstdint>

struct partition;
struct qv_found_file_ops;
struct qv_scan_file_info;
struct ui_partition_interface;

class FoundFile {
 public:
  static constexpr std::uint32_t kChunk = 1 << 20;

  FoundFile(ui_partition_interface* partitions, partition* source, qv_scan_file_info* node);
  ~FoundFile();
  FoundFile(const FoundFile&) = delete;
  FoundFile& operator=(const FoundFile&) = delete;

  bool is_open() const;
  // Reads the next `want` bytes (at most kChunk); false when fewer came.
  bool read_next(char* buffer, std::uint32_t want);

 private:
  qv_found_file_ops* ops_ = nullptr;
  std::uint16_t handle_;
};

// The whole of a found file of `size` bytes, read in chunks; empty with
// `ok` false when it could not be read whole.
QByteArray read_found_file(ui_partition_interface* partitions, partition* source, qv_scan_file_info* node,
                           std::uint64_t size, bool* ok);
