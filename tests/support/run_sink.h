// Collects what an allocation-map decoder reports into free runs, as the
// framework's bitmap builder does: adjacent free units join, a used unit
// ends the open run.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "filesys.h"

namespace testing_support {

struct Span {
    uint64_t start;
    uint64_t count;
    bool operator==(const Span&) const = default;
};

inline void PrintTo(const Span& run, std::ostream* out) { *out << "{" << run.start << "," << run.count << "}"; }

class RunSink {
public:
    qv_run_sink sink() { return qv_run_sink{this, add_free, add_used}; }
    const std::vector<Span>& runs() const { return runs_; }

private:
    static void add_free(void* context, uint64_t first, uint64_t count) {
        auto* self = static_cast<RunSink*>(context);
        if (self->open_ && self->runs_.back().start + self->runs_.back().count == first) {
            self->runs_.back().count += count;
        } else {
            self->runs_.push_back({first, count});
        }
        self->open_ = true;
    }
    static void add_used(void* context) { static_cast<RunSink*>(context)->open_ = false; }

    std::vector<Span> runs_;
    bool open_ = false;
};

}  // namespace testing_support
