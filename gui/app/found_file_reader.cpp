/*
 * Reads a found file chunk by chunk into one buffer and sets `ok` only once the last byte is in.
 */
#include "found_file_reader.h"

#include <algorithm>

#include "found_file.h"

QByteArray read_found_file(ui_partition_interface* partitions, partition* source, qv_scan_file_info* node,
                           std::uint64_t size, bool* ok) {
  *ok = false;
  // Sizes above 2147483647 are refused before the file is opened.
  if (size > static_cast<std::uint64_t>(INT32_MAX)) return {};
  common::FoundFile file(partitions, source, node);
  if (!file.is_open()) return {};
  QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
  auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
  // Size 0 skips the loop and yields an empty array with `ok` true; a failed chunk drops
  // everything read so far.
  for (std::uint64_t done = 0; done < size;) {
    const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(common::FoundFile::kChunk, size - done));
    if (!file.read_next(data + done, want)) return {};
    done += want;
  }
  *ok = true;
  return bytes;
}
