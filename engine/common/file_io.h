// Small helpers for the files the programs write themselves (scan-state
// files, recovered files): a descriptor that closes itself and whole reads
// and writes at an offset that go on after short transfers and EINTR.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace common {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    // Hands the descriptor over (to be closed by the caller, who checks the result).
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Reads or writes exactly `length` bytes at `offset`; false on an error or
// an early end of the file.
bool read_at(int fd, uint8_t* buffer, size_t length, uint64_t offset);
bool write_at(int fd, const uint8_t* buffer, size_t length, uint64_t offset);

// The size of an open file; false when it cannot be had.
bool file_size(int fd, uint64_t& size);

}  // namespace common
