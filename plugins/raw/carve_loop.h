// The carving loop: walks the search ranges block by block, asks the
// signature index whether a file starts at each block, follows the file in
// progress with its kind's data test, and hands every finished file to a
// sink. It knows nothing of devices or trees, so it runs on memory in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "carve_kind.h"
#include "signature_index.h"

namespace carve {

// Absolute byte offsets; `end` is the last byte of the range.
struct Range {
    uint64_t start;
    uint64_t end;
};

// A contiguous piece of a carved file.
struct Run {
    uint64_t start;   // absolute byte offset
    uint64_t length;  // bytes
};

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to `length` bytes at `offset`; returns the bytes read (fewer
    // at the end of the device). The loop fills the rest with zeros.
    virtual size_t read(uint64_t offset, uint8_t* buffer, size_t length) = 0;
};

class CarveSink {
public:
    virtual ~CarveSink() = default;
    virtual bool stop_requested() = 0;
    // `bytes` more of the search ranges have been walked.
    virtual void progress(uint64_t bytes) = 0;
    // A finished file: file.size is the size it is recorded with; the runs
    // hold exactly that many bytes.
    virtual void finished(const CarveFile& file, std::span<const Run> runs) = 0;
    // Runs the body of a worker thread of a parallel run (where the engine
    // puts its fault guard). Calls to the other members are never
    // concurrent: the parallel run serialises them.
    virtual void in_worker(const std::function<void()>& body) { body(); }
};

struct LoopOutcome {
    bool stopped = false;
    uint64_t files = 0;  // handed to the sink
};

// Bytes of one device read.
inline constexpr size_t kReadChunk = 0x80000;
// Header tests always see at least this much behind a block start.
inline constexpr uint32_t kMinimumReadSize = 65536;
// A file that would need more pieces than this is ended before the next one.
inline constexpr size_t kMaxRuns = 1024;

// Search ranges shorter than two segments are walked by one thread.
inline constexpr uint64_t kSegmentBytes = 16ull << 20;

// Carves `ranges` (ascending, not overlapping) with up to `workers` threads,
// the caller's among them; the source must then take concurrent reads. The
// sink gets the same files in the same order whatever the number of
// workers.
LoopOutcome carve_ranges(std::span<const Range> ranges, uint32_t block_size, const SignatureIndex& index,
                         ByteSource& source, CarveSink& sink, unsigned workers = 1,
                         uint64_t segment_bytes = kSegmentBytes);

}  // namespace carve
