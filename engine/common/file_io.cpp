// Whole reads and writes at an offset (see file_io.h).
#include "file_io.h"

#include <sys/stat.h>

#include <cerrno>

namespace common {

bool read_at(int fd, uint8_t* buffer, size_t length, uint64_t offset) {
    while (length > 0) {
        ssize_t got = ::pread(fd, buffer, length, static_cast<off_t>(offset));
        // Interrupted before a byte moved: nothing has advanced, so the same read is repeated.
        if (got < 0 && errno == EINTR) continue;
        // 0 means the file ended before `length` bytes came; the buffer may hold a part by then.
        if (got <= 0) return false;
        buffer += got;
        length -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

bool write_at(int fd, const uint8_t* buffer, size_t length, uint64_t offset) {
    while (length > 0) {
        ssize_t put = ::pwrite(fd, buffer, length, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as a failure, or the loop could spin forever.
        if (put <= 0) return false;
        buffer += put;
        length -= static_cast<size_t>(put);
        offset += static_cast<uint64_t>(put);
    }
    return true;
}

bool file_size(int fd, uint64_t& size) {
    struct stat st {};
    // `size` stays untouched on failure.
    if (::fstat(fd, &st) != 0 || st.st_size < 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

}  // namespace common
