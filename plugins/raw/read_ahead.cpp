/*
 * Double-buffers a sequential read with one worker thread. prefetch() posts a request, serve()
 * picks it up and reads with the mutex released, and take() waits for that read to end, then reads
 * again itself unless offset and buffer both match. The worker and the callers wait on the same
 * condition variable, so each wait tests its own predicate and changes are sent with notify_all.
 */
#include "read_ahead.h"

#include <cstring>

#include "carve_loop.h"

namespace carve {

ReadAhead::ReadAhead(ByteSource& source, size_t length) : source_(source), length_(length) {
    thread_ = std::thread([this] { serve(); });
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void ReadAhead::read_into(uint64_t offset, uint8_t* buffer) {
    const size_t got = source_.read(offset, buffer, length_);
    if (got < length_) std::memset(buffer + got, 0, length_ - got);
}

void ReadAhead::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return quit_ || pending_.has_value(); });
        if (quit_) return;
        const Request request = *pending_;
        pending_.reset();
        // Set under the same lock that clears pending_; with a gap between them, wait_idle() could
        // return while the buffer is still to be filled.
        reading_ = true;
        lock.unlock();
        read_into(request.offset, request.buffer);
        lock.lock();
        reading_ = false;
        done_ = request;
        changed_.notify_all();
    }
}

// Waits until no read is asked for or running: the buffers are the caller's
// again.
void ReadAhead::wait_idle(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [this] { return !pending_.has_value() && !reading_; });
}

void ReadAhead::prefetch(uint64_t offset, uint8_t* buffer) {
    {
        std::unique_lock lock(mutex_);
        wait_idle(lock);
        done_.reset();
        pending_ = Request{offset, buffer};
    }
    changed_.notify_all();
}

void ReadAhead::take(uint64_t offset, uint8_t* buffer) {
    std::unique_lock lock(mutex_);
    wait_idle(lock);
    const bool ready = done_.has_value() && done_->offset == offset && done_->buffer == buffer;
    done_.reset();
    lock.unlock();
    if (!ready) read_into(offset, buffer);
}

}  // namespace carve
