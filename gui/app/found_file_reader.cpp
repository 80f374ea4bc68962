#include "found_file_reader.h"

#include <mutex>

#include "filesys.h"
#include "operations.h"

namespace {
std::mutex& operations_lock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

FoundFile::FoundFile(ui_partition_interface* partitions, partition* source, qv_scan_file_info* node)
    : handle_(QV_HANDLE_NONE) {
  if (partitions == nullptr || source == nullptr || node == nullptr) return;
  std::lock_guard<std::mutex> hold(operations_lock());
  ops_ = partitions->qv_get_file_opera_t(source);
  if (ops_ == nullptr || ops_->create == nullptr) return;
  ops_->create(partitions->par_info_of(source), node, &handle_);
}

FoundFile::~FoundFile() {
  if (handle_ == QV_HANDLE_NONE) return;
  std::lock_guard<std::mutex> hold(operations_lock());
  ops_->close(handle_);
}

bool FoundFile::is_open() const { return handle_ != QV_HANDLE_NONE; }

bool FoundFile::read_next(char* buffer, std::uint32_t want) {
  if (!is_open() || want > kChunk) return false;
  std::lock_guard<std::mutex> hold(operations_lock());
  return ops_->read(handle_, buffer, want, 0) == want;  // offset 0: go on where the last read ended
}

QByteArray read_found_file(ui_partition_interface* partitions, partition* source, qv_scan_file_info* node,
                           std::uint64_t size, bool* ok) {
  *ok = false;
  if (size > static_cast<std::uint64_t>(INT32_MAX)) return {};
  FoundFile file(partitions, source, node);
  if (!file.is_open()) return {};
  QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
  for (std::uint64_t done = 0; done < size;) {
    const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(FoundFile::kChunk, size - done));
    if (!file.read_next(bytes.data() + done, want)) return {};
    done += want;
  }
  *ok = true;
  return bytes;
}
