// Allocation bitmaps: the builder thread that turns an instance's
// allocation map (read by its plug-in's decoder) into a sorted list of free
// runs, and the questions the plug-ins ask of that list.
#include "bitmap_oper.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cinttypes>
#include <limits>

#include "corehub.h"
#include "devio.h"
#include "logsetup.h"
#include "qv_lock.h"

namespace {

constexpr const char* kModule = "bitmap_oper.cpp";
constexpr uint32_t kMaxRunCount = std::numeric_limits<uint32_t>::max();

// What start_bitmap_build hands to the builder thread, which frees it.
struct BuildJob {
    qv_file_system_init_info* inst;
    uint64_t first_unit;
    uint64_t unit_count;
};

// ---- The joined flag and the builder's event ------------------------------

// The joined flag records that a question has waited for the builder; it
// is read and written by questions on any thread.
std::atomic_ref<uint8_t> joined_flag(qv_file_system_init_info* inst) {
    return std::atomic_ref<uint8_t>(inst->bitmap_joined);
}

// Waits once for the builder thread to end. An instance whose event was
// never initialised started no builder and does not block.
void wait_for_builder(qv_file_system_init_info* inst) {
    if (joined_flag(inst).load(std::memory_order_acquire) != 0) return;
    if (inst->bitmap_built.initialised != 0) qv_event_wait(&inst->bitmap_built);
    joined_flag(inst).store(1, std::memory_order_release);
}

// Waits for the builder and takes the bitmap lock. False when the instance
// never had a bitmap (no lock was created, so there is no list to guard).
bool enter_bitmap(qv_file_system_init_info* inst) {
    wait_for_builder(inst);
    if (inst->bitmap_lock.lock_ops == nullptr) return false;
    qv_lock_enter(&inst->bitmap_lock);
    return true;
}

void leave_bitmap(qv_file_system_init_info* inst, bool entered) {
    if (entered) qv_lock_leave(&inst->bitmap_lock);
}

void free_run_nodes(qv_bit_run* run) {
    while (run != nullptr) {
        qv_bit_run* next = run->next;
        qv_free(run);
        run = next;
    }
}

uint32_t free_run_list_thread(void* param) {
    QvGuard guard("free_bitmap");
    free_run_nodes(static_cast<qv_bit_run*>(param));
    return 0;
}

// ---- Building the list ----------------------------------------------------

// Collects free units, given in ascending order, into runs. Nodes of the
// list already on the instance are reused in order before new ones are
// allocated; the ones left over are freed by finish().
class RunCollector {
public:
    RunCollector(qv_file_system_init_info* inst, uint64_t first_unit, uint64_t unit_count)
        : inst_(inst), spare_(inst->bitmap_list), middle_from_(first_unit + unit_count / 2) {
        inst->bitmap_list = nullptr;
        inst->bitmap_middle = nullptr;
    }
    RunCollector(const RunCollector&) = delete;
    RunCollector& operator=(const RunCollector&) = delete;

    void add_free(uint64_t start, uint64_t count) {
        while (count > 0 && !out_of_memory_) {
            if (open_ && tail_->start + tail_->count == start && tail_->count < kMaxRunCount) {
                uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(count, kMaxRunCount - tail_->count));
                tail_->count += take;
                start += take;
                count -= take;
                continue;
            }
            qv_bit_run* run = take_node();
            if (run == nullptr) return;
            // A run longer than the count field holds continues in the next node.
            uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(count, kMaxRunCount));
            run->next = nullptr;
            run->start = start;
            run->count = take;
            if (tail_ == nullptr) {
                head_ = run;
            } else {
                tail_->next = run;
            }
            tail_ = run;
            if (middle_ == nullptr && start >= middle_from_) middle_ = run;
            open_ = true;
            start += take;
            count -= take;
        }
    }

    // A used (or unknown) unit closes the open run.
    void add_used() { open_ = false; }

    void finish() {
        if (tail_ != nullptr) tail_->next = nullptr;
        free_run_nodes(spare_);
        spare_ = nullptr;
        inst_->bitmap_list = head_;
        inst_->bitmap_middle = middle_;
    }

private:
    qv_bit_run* take_node() {
        if (spare_ != nullptr) {
            qv_bit_run* run = spare_;
            spare_ = spare_->next;
            return run;
        }
        auto* run = static_cast<qv_bit_run*>(qv_malloc(sizeof(qv_bit_run)));
        if (run == nullptr) {
            // The rest of the volume is reported as used: claiming a unit
            // free that is not would be the worse mistake.
            out_of_memory_ = true;
            QV_LOG(QV_LOG_ALLOC, 1, kModule, "no memory for a free run; units from %" PRIu64 " on are taken as used",
                   tail_ != nullptr ? tail_->start + tail_->count : middle_from_);
        }
        return run;
    }

    qv_file_system_init_info* inst_;
    qv_bit_run* spare_;
    qv_bit_run* head_ = nullptr;
    qv_bit_run* tail_ = nullptr;
    qv_bit_run* middle_ = nullptr;
    uint64_t middle_from_;
    bool open_ = false;
    bool out_of_memory_ = false;
};

// The decoder reports through a sink that feeds the collector.
void sink_add_free(void* context, uint64_t first_unit, uint64_t unit_count) {
    static_cast<RunCollector*>(context)->add_free(first_unit, unit_count);
}

void sink_add_used(void* context) { static_cast<RunCollector*>(context)->add_used(); }

// The frame every builder runs in: the bitmap lock for the whole build,
// then the event that releases the questions. The builder leaves the
// joined flag alone: a question that saw it set would skip the event, and
// a free could then destroy the event (or the instance) while the builder
// is still inside qv_event_set. After the event is set the instance may be
// freed, so nothing here touches it later.
uint32_t build_bitmap_thread(void* param) {
    auto* job = static_cast<BuildJob*>(param);
    if (job == nullptr) return 0;
    qv_file_system_init_info* inst = job->inst;
    {
        QvGuard guard("build_bitmap_thread");
        qv_lock_enter(&inst->bitmap_lock);
        RunCollector runs(inst, job->first_unit, job->unit_count);
        const qv_run_sink sink{&runs, sink_add_free, sink_add_used};
        inst->hooks.decode_allocation(inst, job->first_unit, job->unit_count, &sink);
        runs.finish();
        qv_lock_leave(&inst->bitmap_lock);
    }
    qv_free(job);
    qv_event_set(&inst->bitmap_built);
    return 0;
}

}  // namespace

uint32_t start_bitmap_build(qv_file_system_init_info* inst, uint64_t first_unit, uint64_t unit_count) {
    QvGuard guard("start_bitmap_build");
    if (inst == nullptr) {
        QV_LOG(QV_LOG_MISSING, 2, kModule, "no instance given");
        return 0;
    }
    if (inst->bitmap_lock.lock_ops == nullptr) qv_create_lock(&inst->bitmap_lock);
    if (inst->bitmap_built.initialised != 0) {
        // A build of this instance still running ends before the next starts.
        qv_event_wait(&inst->bitmap_built);
        qv_event_reset(&inst->bitmap_built);
    } else {
        qv_event_init(&inst->bitmap_built);
    }
    joined_flag(inst).store(0, std::memory_order_release);
    inst->bitmap_thread = 0;

    if (inst->hooks.decode_allocation == nullptr) {
        qv_event_set(&inst->bitmap_built);
        return 0;
    }
    const uint64_t limit = inst->hooks.unit_limit;
    if (limit != 0 && first_unit >= limit) {
        unit_count = 0;
    } else if (limit != 0 && unit_count > limit - first_unit) {
        QV_LOG(QV_LOG_UNUSUAL, 2, kModule,
               "units %" PRIu64 " + %" PRIu64 " exceed the %" PRIu64
               " the allocation map can describe; cut to %" PRIu64,
               first_unit, unit_count, limit, limit - first_unit);
        unit_count = limit - first_unit;
    }

    auto* job = static_cast<BuildJob*>(qv_malloc(sizeof(BuildJob)));
    if (job == nullptr) {
        QV_LOG(QV_LOG_ALLOC, 1, kModule, "no memory for the bitmap build of the partition at %" PRIu64,
               inst->partition != nullptr ? inst->partition->start : 0);
        qv_event_set(&inst->bitmap_built);
        return 0;
    }
    *job = BuildJob{inst, first_unit, unit_count};
    if (qv_start_thread(&inst->bitmap_thread, build_bitmap_thread, job) == 0) {
        QV_LOG(QV_LOG_NOT_STARTED, 1, kModule,
               "the bitmap builder could not be started; no unit of the partition at %" PRIu64 " is taken as free",
               inst->partition != nullptr ? inst->partition->start : 0);
        qv_free(job);
        inst->bitmap_thread = 0;
        qv_event_set(&inst->bitmap_built);
    }
    return 0;
}

qv_bit_run* find_free_run(const qv_file_system_init_info* inst, uint64_t unit, int flag) {
    if (inst == nullptr || inst->bitmap_list == nullptr) return nullptr;
    qv_bit_run* middle = inst->bitmap_middle;
    qv_bit_run* found = inst->bitmap_list;
    qv_bit_run* before = nullptr;
    const bool from_middle = middle != nullptr && unit >= middle->start;
    if (from_middle) {
        found = middle;
        if (unit == middle->start && flag != 0) return middle;
    }
    while (found->next != nullptr && found->next->start <= unit) {
        before = found;
        found = found->next;
    }
    if (flag != 0) return found;
    if (before != nullptr || !from_middle) return before;
    // The search began at the middle node and stayed there: its predecessor
    // is only reachable from the head.
    qv_bit_run* run = inst->bitmap_list;
    while (run != nullptr && run->next != found) run = run->next;
    return run;
}

int run_free_answer(qv_file_system_init_info* inst, const qv_block_info* run) {
    QvGuard guard("run_free_answer");
    if (inst == nullptr || run == nullptr) {
        QV_LOG(QV_LOG_MISSING, 2, kModule, "%s", inst == nullptr ? "no instance given" : "no run given");
        return 0;
    }
    const bool entered = enter_bitmap(inst);
    int answer = 2;
    uint64_t end = 0;
    if (!__builtin_add_overflow(run->block_start, run->block_count, &end)) {
        const qv_bit_run* free_run = find_free_run(inst, run->block_start, 1);
        if (free_run != nullptr && free_run->start <= run->block_start && free_run->start + free_run->count >= end) {
            answer = 1;
        }
    }
    leave_bitmap(inst, entered);
    return answer;
}

uint32_t free_unit_count(qv_file_system_init_info* inst, uint64_t* count) {
    QvGuard guard("free_unit_count");
    if (inst == nullptr || count == nullptr) {
        QV_LOG(QV_LOG_MISSING, 2, kModule, "%s", inst == nullptr ? "no instance given" : "no place for the count");
        return 0;
    }
    const bool entered = enter_bitmap(inst);
    uint64_t total = 0;
    for (const qv_bit_run* run = inst->bitmap_list; run != nullptr; run = run->next) total += run->count;
    *count = total;
    leave_bitmap(inst, entered);
    return 1;
}

bool visit_free_runs(qv_file_system_init_info* inst, void (*visit)(void* context, uint64_t first, uint64_t count),
                     void* context) {
    if (inst == nullptr || visit == nullptr) return false;
    const bool entered = enter_bitmap(inst);
    if (!entered) return false;
    for (const qv_bit_run* run = inst->bitmap_list; run != nullptr; run = run->next)
        visit(context, run->start, run->count);
    leave_bitmap(inst, entered);
    return true;
}

bool unit_device_offset(const qv_file_system_init_info* inst, uint64_t unit, uint64_t* offset) {
    const qv_volume_hooks& hooks = inst->hooks;
    if (unit < hooks.first_unit || inst->unit_shift >= 64 || inst->partition == nullptr) return false;
    const uint64_t index = unit - hooks.first_unit;
    if (index > (UINT64_MAX >> inst->unit_shift)) return false;
    uint64_t base = 0;
    return !__builtin_add_overflow(inst->partition->start, hooks.units_offset, &base) &&
           !__builtin_add_overflow(base, index << inst->unit_shift, offset);
}

uint64_t unit_at_device_offset(const qv_file_system_init_info* inst, uint64_t offset) {
    const uint64_t base = inst->partition->start + inst->hooks.units_offset;
    return ((offset - base) >> inst->unit_shift) + inst->hooks.first_unit;
}

namespace {

struct ByteRangeVisit {
    const qv_file_system_init_info* inst;
    uint64_t device_size;
    void (*visit)(void* context, uint64_t start, uint64_t length);
    void* context;
};

void visit_run_bytes(void* context, uint64_t first, uint64_t count) {
    const auto* job = static_cast<const ByteRangeVisit*>(context);
    uint64_t start = 0;
    uint64_t last_unit = 0;
    uint64_t last_start = 0;
    if (count == 0 || __builtin_add_overflow(first, count - 1, &last_unit) ||
        !unit_device_offset(job->inst, first, &start) || !unit_device_offset(job->inst, last_unit, &last_start)) {
        return;
    }
    uint64_t end = 0;
    if (__builtin_add_overflow(last_start, uint64_t{1} << job->inst->unit_shift, &end)) end = UINT64_MAX;
    end = std::min(end, job->device_size);
    if (end > start) job->visit(job->context, start, end - start);
}

}  // namespace

bool visit_free_byte_ranges(qv_file_system_init_info* inst, uint64_t device_size,
                            void (*visit)(void* context, uint64_t start, uint64_t length), void* context) {
    if (inst == nullptr || visit == nullptr) return false;
    ByteRangeVisit job{inst, device_size, visit, context};
    return visit_free_runs(inst, visit_run_bytes, &job);
}

namespace {

// Collects used runs in ascending or descending order; frees what it
// holds when memory runs out.
class UsedRuns {
public:
    explicit UsedRuns(bool forward) : forward_(forward) {}
    UsedRuns(const UsedRuns&) = delete;
    UsedRuns& operator=(const UsedRuns&) = delete;
    ~UsedRuns() { free_run_nodes(head_); }

    // Units first .. last, both included.
    bool add(uint64_t first, uint64_t last) {
        while (true) {
            const uint64_t span = last - first;  // count - 1
            const uint32_t count = span >= kMaxRunCount ? kMaxRunCount : static_cast<uint32_t>(span + 1);
            auto* run = static_cast<qv_bit_run*>(qv_malloc(sizeof(qv_bit_run)));
            if (run == nullptr) return false;
            run->start = first;
            run->count = count;
            run->next = nullptr;
            if (!forward_) {
                run->next = head_;
                head_ = run;
            } else if (tail_ == nullptr) {
                head_ = tail_ = run;
            } else {
                tail_->next = run;
                tail_ = run;
            }
            if (span < kMaxRunCount) return true;
            first += count;
        }
    }

    qv_bit_run* release() {
        qv_bit_run* head = head_;
        head_ = tail_ = nullptr;
        return head;
    }

private:
    bool forward_;
    qv_bit_run* head_ = nullptr;
    qv_bit_run* tail_ = nullptr;
};

}  // namespace

qv_bit_run* used_runs(qv_file_system_init_info* inst, uint64_t last_unit, uint64_t first_unit, bool forward) {
    QvGuard guard("used_runs");
    if (inst == nullptr) {
        QV_LOG(QV_LOG_MISSING, 2, kModule, "no instance given");
        return nullptr;
    }
    if (last_unit < first_unit) return nullptr;
    const bool entered = enter_bitmap(inst);
    UsedRuns used(forward);
    bool complete = true;
    // The used runs are the gaps between free runs, cut to the range asked.
    uint64_t next_unknown = first_unit;  // first unit not yet accounted for
    bool reached_end = false;
    for (const qv_bit_run* run = inst->bitmap_list; run != nullptr && complete; run = run->next) {
        const uint64_t run_end = run->start + run->count;
        if (run_end <= next_unknown) continue;
        if (run->start > last_unit) break;
        if (run->start > next_unknown) complete = used.add(next_unknown, run->start - 1);
        next_unknown = run_end;
        if (run_end > last_unit) {
            reached_end = true;
            break;
        }
    }
    if (complete && !reached_end) complete = used.add(next_unknown, last_unit);
    leave_bitmap(inst, entered);
    if (!complete) {
        QV_LOG(QV_LOG_ALLOC, 1, kModule, "no memory for the used runs of units %" PRIu64 "..%" PRIu64, first_unit,
               last_unit);
        return nullptr;
    }
    return used.release();
}

uint32_t free_bitmap(qv_file_system_init_info* inst) {
    QvGuard guard("free_bitmap");
    if (inst == nullptr) {
        QV_LOG(QV_LOG_MISSING, 2, kModule, "no instance given");
        return 0;
    }
    const bool entered = enter_bitmap(inst);
    qv_bit_run* list = inst->bitmap_list;
    inst->bitmap_list = nullptr;
    inst->bitmap_middle = nullptr;
    inst->bitmap_thread = 0;
    leave_bitmap(inst, entered);
    qv_lock_delete(&inst->bitmap_lock);
    joined_flag(inst).store(0, std::memory_order_release);
    qv_event_destroy(&inst->bitmap_built);
    if (list == nullptr) return 1;
    // A long list is released off the caller's thread.
    if (qv_start_thread(nullptr, free_run_list_thread, list) == 0) free_run_nodes(list);
    return 1;
}
