// Reads the carving loop's next chunk on a thread of its own while the loop
// searches the current one, so that copying from the device and searching
// overlap. One read is in flight at a time; a chunk that was not asked for
// in advance is read on the caller's thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace carve {

class ByteSource;

class ReadAhead {
public:
    ReadAhead(ByteSource& source, size_t length);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Starts reading `length` bytes at `offset` into `buffer` in the
    // background; the buffer must stay untouched until take() returns it.
    void prefetch(uint64_t offset, uint8_t* buffer);
    // Fills `buffer` with the `length` bytes at `offset` (zeros past the end
    // of the device): takes the background read when it was for the same
    // offset and buffer, reads here otherwise.
    void take(uint64_t offset, uint8_t* buffer);

private:
    struct Request {
        uint64_t offset;
        uint8_t* buffer;
    };
    void read_into(uint64_t offset, uint8_t* buffer);
    void serve();
    void wait_idle(std::unique_lock<std::mutex>& lock);

    ByteSource& source_;
    const size_t length_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Request> pending_;  // asked for, not yet read
    std::optional<Request> done_;     // read, not yet taken
    bool reading_ = false;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace carve
