// Reading a found file through the found-file operations (see found_file.h).
#include "found_file.h"

#include <mutex>

#include "filesys.h"
#include "operations.h"

namespace common {
namespace {

// One lock for the FoundFile objects of the whole process, as they share the engine's table; it is
// built on first use.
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
    // Success shows only in handle_: if it still is QV_HANDLE_NONE afterwards, is_open() is false
    // and the destructor closes nothing.
    ops_->create(partitions->par_info_of(source), node, &handle_);
}

FoundFile::~FoundFile() {
    // Any other handle came from create, so ops_ is set here.
    if (handle_ == QV_HANDLE_NONE) return;
    std::lock_guard<std::mutex> hold(operations_lock());
    ops_->close(handle_);
}

bool FoundFile::is_open() const { return handle_ != QV_HANDLE_NONE; }

bool FoundFile::read_next(uint8_t* buffer, uint32_t want) {
    // Refused before the lock is taken, so the read position stays put.
    if (!is_open() || want > kChunk) return false;
    std::lock_guard<std::mutex> hold(operations_lock());
    return ops_->read(handle_, buffer, want, 0) == want;  // offset 0: go on where the last read ended
}

}  // namespace common
