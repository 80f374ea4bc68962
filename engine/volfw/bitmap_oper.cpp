// Allocation bitmaps: the builder threads that turn a FAT or an HFS+
// allocation file into a sorted list of free runs, and the questions the
// plug-ins ask of that list.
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

enum class Builder { None, Fat12, Fat16, Fat32, AllocationFile };

// What qv_create_bitmap_info hands to a builder thread, which frees it.
struct BuildJob {
    qv_file_system_init_info* inst;
    uint64_t first_unit;
    uint64_t unit_count;
};

uintptr_t type_of(const qv_file_system_init_info* inst) {
    return inst->methods != nullptr ? inst->methods->type : 0;
}

Builder builder_for(uintptr_t type) {
    switch (type) {
        case kBitmapTypeFat12: return Builder::Fat12;
        case kBitmapTypeFat16: return Builder::Fat16;
        case kBitmapTypeFat32:
        case kBitmapTypeFat32Alt: return Builder::Fat32;
        case kBitmapTypeHfsAlt:
        case kBitmapTypeHfsPlus:
        case kBitmapTypeHfsx: return Builder::AllocationFile;
        default: return Builder::None;
    }
}

// The number of units a structure of this kind can describe at all: the
// entry space of a 12-, 16- or 28-bit FAT, the 32-bit block numbers of HFS+.
// A larger range from a damaged boot record is cut to it.
uint64_t unit_limit(Builder builder) {
    switch (builder) {
        case Builder::Fat12: return uint64_t{1} << 12;
        case Builder::Fat16: return uint64_t{1} << 16;
        case Builder::Fat32: return uint64_t{1} << 28;
        default: return uint64_t{1} << 32;
    }
}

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
    QvGuard guard("qv_free_file_system_bit_info_head");
    free_run_nodes(static_cast<qv_bit_run*>(param));
    return 0;
}

// ---- Building the list ----------------------------------------------------

// Collects free units, given in ascending order, into runs. Nodes of the
// list already on the instance are reused in order before new ones are
// allocated; the ones left over are freed by finish().
class RunCollector {
public:
    RunCollector(qv_file_system_init_info* inst, uint64_t first_unit, uint64_t unit_count, const char* function)
        : inst_(inst), spare_(inst->bitmap_list), middle_from_(first_unit + unit_count / 2), function_(function) {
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
            qv_log_error_write(QV_LOG_ALLOC, 1, kModule, function_,
                               "qv_malloc of a free run failed; units from %" PRIu64 " on are taken as used",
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
    const char* function_;
    bool open_ = false;
    bool out_of_memory_ = false;
};

// ---- FAT builders -----------------------------------------------------------

struct FatLayout {
    uint32_t batch_entries;
    const char* function;
};

FatLayout fat_layout(Builder builder) {
    switch (builder) {
        case Builder::Fat12: return {512, "qv_create_fatbat_bitmap12"};
        case Builder::Fat16: return {512, "qv_create_fatbat_bitmap16"};
        default: return {256, "qv_create_fatbat_bitmap"};
    }
}

// Byte offset of FAT entry `entry` from the start of the FAT.
uint64_t fat_entry_offset(Builder builder, uint64_t entry) {
    switch (builder) {
        case Builder::Fat12: return entry * 3 / 2;
        case Builder::Fat16: return entry * 2;
        default: return entry * 4;
    }
}

// Bytes that hold entries first .. first + count - 1 (count > 0).
uint32_t fat_batch_bytes(Builder builder, uint64_t first, uint32_t count) {
    if (builder == Builder::Fat12) {
        return static_cast<uint32_t>(fat_entry_offset(builder, first + count - 1) + 2 -
                                     fat_entry_offset(builder, first));
    }
    return static_cast<uint32_t>(fat_entry_offset(builder, first + count) - fat_entry_offset(builder, first));
}

// Entry `entry` of a batch read from the bytes that hold entry `first` on.
uint32_t fat_entry(Builder builder, const uint8_t* batch, uint64_t first, uint64_t entry) {
    const uint8_t* at = batch + (fat_entry_offset(builder, entry) - fat_entry_offset(builder, first));
    switch (builder) {
        case Builder::Fat12:
            // Two entries share three bytes: an even entry takes the low 12
            // bits, an odd one the high 12 bits of the little-endian triple.
            if ((entry & 1) == 0) return at[0] | ((at[1] & 0x0Fu) << 8);
            return (at[0] >> 4) | (uint32_t{at[1]} << 4);
        case Builder::Fat16: return at[0] | (uint32_t{at[1]} << 8);
        default:
            // The high four bits of a FAT32 entry are reserved, not part of
            // the cluster value.
            return (at[0] | (uint32_t{at[1]} << 8) | (uint32_t{at[2]} << 16) | (uint32_t{at[3]} << 24)) &
                   0x0FFFFFFFu;
    }
}

void build_from_fat(const BuildJob& job, Builder builder) {
    const FatLayout layout = fat_layout(builder);
    qv_file_system_init_info* inst = job.inst;
    RunCollector runs(inst, job.first_unit, job.unit_count, layout.function);
    std::array<uint8_t, 1024> batch;
    const uint64_t end = job.first_unit + job.unit_count;
    for (uint64_t first = job.first_unit; first < end;) {
        uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(layout.batch_entries, end - first));
        uint32_t bytes = fat_batch_bytes(builder, first, count);
        batch.fill(0);
        // A short read leaves zeros, which would read as free clusters: only
        // a complete batch counts, a failed one is taken as used.
        if (qv_get_fat_table_data(inst, batch.data(), first, bytes) != bytes) {
            qv_log_error_write(QV_LOG_MISSING, 1, kModule, layout.function, "qv_get_fat_table_data fail!");
            runs.add_used();
        } else {
            for (uint64_t entry = first; entry < first + count; ++entry) {
                // Entries 0 and 1 are the media and end-of-chain marks, never clusters.
                if (entry >= 2 && fat_entry(builder, batch.data(), first, entry) == 0) {
                    runs.add_free(entry, 1);
                } else {
                    runs.add_used();
                }
            }
        }
        first += count;
    }
    runs.finish();
}

// ---- HFS+ allocation file ---------------------------------------------------

void build_from_allocation_file(const BuildJob& job) {
    constexpr const char* function = "qv_create_hfsplus_ntfs_bitmap";
    qv_file_system_init_info* inst = job.inst;
    RunCollector runs(inst, job.first_unit, job.unit_count, function);
    const uint32_t block_size = inst->block_size;
    uint8_t* block = block_size != 0 ? static_cast<uint8_t*>(qv_malloc(block_size)) : nullptr;
    if (block == nullptr) {
        qv_log_error_write(block_size == 0 ? QV_LOG_MISSING : QV_LOG_ALLOC, 1, kModule, function,
                           "no buffer for an allocation block of %" PRIu32 " bytes; no free run is known",
                           block_size);
        runs.finish();
        return;
    }
    const uint64_t end = job.first_unit + job.unit_count;
    const uint64_t units_per_block = uint64_t{block_size} * 8;
    for (uint64_t index = job.first_unit / units_per_block; index * units_per_block < end; ++index) {
        if (qv_hfsplus_get_bitmap(inst, block, block_size, index) != block_size) {
            qv_log_error_write(QV_LOG_MISSING, 1, kModule, function, "qv_get_fat_table_data fail!");
            runs.add_used();
            continue;
        }
        // Byte k describes units (index * block size + k) * 8 + 0..7, the
        // most significant bit first; a set bit is a used unit.
        const uint64_t block_first = index * units_per_block;
        for (uint32_t k = 0; k < block_size; ++k) {
            const uint64_t byte_first = block_first + uint64_t{k} * 8;
            if (byte_first >= end) break;
            if (byte_first + 8 <= job.first_unit) continue;
            const uint8_t bits = block[k];
            const bool whole_byte = byte_first >= job.first_unit && byte_first + 8 <= end;
            if (whole_byte && bits == 0xFF) {
                runs.add_used();
                continue;
            }
            if (whole_byte && bits == 0x00) {
                runs.add_free(byte_first, 8);
                continue;
            }
            for (uint32_t bit = 0; bit < 8; ++bit) {
                const uint64_t unit = byte_first + bit;
                if (unit < job.first_unit || unit >= end) continue;
                if ((bits & (0x80u >> bit)) != 0) {
                    runs.add_used();
                } else {
                    runs.add_free(unit, 1);
                }
            }
        }
    }
    runs.finish();
    qv_free(block);
}

// The frame every builder runs in: the bitmap lock for the whole build,
// then the event that releases the questions. The builder leaves the
// joined flag alone: a question that saw it set would skip the event, and
// a free could then destroy the event (or the instance) while the builder
// is still inside qv_event_set. After the event is set the instance may be
// freed, so nothing here touches it later.
uint32_t run_builder(void* param, Builder builder, const char* function) {
    auto* job = static_cast<BuildJob*>(param);
    if (job == nullptr) return 0;
    qv_file_system_init_info* inst = job->inst;
    {
        QvGuard guard(function);
        qv_lock_enter(&inst->bitmap_lock);
        if (builder == Builder::AllocationFile) {
            build_from_allocation_file(*job);
        } else {
            build_from_fat(*job, builder);
        }
        qv_lock_leave(&inst->bitmap_lock);
    }
    qv_free(job);
    qv_event_set(&inst->bitmap_built);
    return 0;
}

// ---- Reading the FAT --------------------------------------------------------

dev_oper_table* device_operations() {
    sys_interface** slot = qv_get_gold_sys_interface();
    if (slot == nullptr || *slot == nullptr) return nullptr;
    dev_oper_table* oper = (*slot)->dev_oper;
    return oper != nullptr && oper->dev_read != nullptr ? oper : nullptr;
}

}  // namespace

uint32_t qv_create_fatbat_bitmap12(void* param) {
    return run_builder(param, Builder::Fat12, "qv_create_fatbat_bitmap12");
}

uint32_t qv_create_fatbat_bitmap16(void* param) {
    return run_builder(param, Builder::Fat16, "qv_create_fatbat_bitmap16");
}

uint32_t qv_create_fatbat_bitmap(void* param) { return run_builder(param, Builder::Fat32, "qv_create_fatbat_bitmap"); }

uint32_t qv_create_hfsplus_ntfs_bitmap(void* param) {
    return run_builder(param, Builder::AllocationFile, "qv_create_hfsplus_ntfs_bitmap");
}

uint32_t qv_create_bitmap_info(qv_file_system_init_info* inst, uint64_t first_unit, uint64_t unit_count) {
    constexpr const char* function = "qv_create_bitmap_info";
    QvGuard guard(function);
    if (inst == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 2, kModule, function, "file_system_info is zero!");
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

    const uintptr_t type = type_of(inst);
    const Builder builder = builder_for(type);
    if (builder == Builder::None) {
        qv_event_set(&inst->bitmap_built);
        return 0;
    }
    const uint64_t limit = unit_limit(builder);
    if (first_unit >= limit) {
        unit_count = 0;
    } else if (unit_count > limit - first_unit) {
        qv_log_error_write(QV_LOG_UNUSUAL, 2, kModule, function,
                           "units %" PRIu64 " + %" PRIu64 " exceed what type %" PRIuPTR
                           " can describe; cut to %" PRIu64,
                           first_unit, unit_count, type, limit - first_unit);
        unit_count = limit - first_unit;
    }

    auto* job = static_cast<BuildJob*>(qv_malloc(sizeof(BuildJob)));
    if (job == nullptr) {
        qv_log_error_write(QV_LOG_ALLOC, 1, kModule, function, "qv_malloc of the build job failed");
        qv_event_set(&inst->bitmap_built);
        return 0;
    }
    *job = BuildJob{inst, first_unit, unit_count};
    qv_thread_entry entry = nullptr;
    switch (builder) {
        case Builder::Fat12: entry = qv_create_fatbat_bitmap12; break;
        case Builder::Fat16: entry = qv_create_fatbat_bitmap16; break;
        case Builder::Fat32: entry = qv_create_fatbat_bitmap; break;
        default: entry = qv_create_hfsplus_ntfs_bitmap; break;
    }
    if (qv_start_thread(&inst->bitmap_thread, entry, job) == 0) {
        qv_log_error_write(QV_LOG_MISSING, 1, kModule, function, "the bitmap builder of type %" PRIuPTR
                           " could not be started", type);
        qv_free(job);
        inst->bitmap_thread = 0;
        qv_event_set(&inst->bitmap_built);
    }
    return 0;
}

uint32_t qv_get_fat_table_data(qv_file_system_init_info* inst, void* buffer, uint64_t first_entry,
                               uint32_t byte_count) {
    constexpr const char* function = "qv_get_fat_table_data";
    QvGuard guard(function);
    if (inst == nullptr || buffer == nullptr || byte_count == 0 || inst->partition == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 4, "fatvol", function, "Parameter does not meet");
        return 0;
    }
    const Builder builder = builder_for(type_of(inst));
    if (builder != Builder::Fat12 && builder != Builder::Fat16 && builder != Builder::Fat32) {
        qv_log_error_write(QV_LOG_MISSING, 4, "fatvol", function, "Parameter does not meet");
        return 0;
    }
    const par_info* par = inst->partition;
    qv_dev_info** devices = qv_get_gold_dev();
    if (devices == nullptr || par->dev >= QV_MAX_DEVICES || devices[par->dev] == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 4, kModule, function, "qv_get_gold_dev() == %p system of serious error!",
                           devices == nullptr || par->dev >= QV_MAX_DEVICES ? static_cast<void*>(devices)
                                                                            : static_cast<void*>(devices[par->dev]));
        return 0;
    }
    dev_oper_table* oper = device_operations();
    if (oper == nullptr) {
        qv_log_error_write(QV_LOG_NOT_STARTED, 4, kModule, function,
                           "qv_g_sysinterface = qv_init_sys(); Not Executed !");
        return 0;
    }
    // The entries asked for must lie inside the partition; a damaged
    // geometry must not make the FAT reader wander into the next one.
    uint64_t in_partition = 0;
    uint64_t end_in_partition = 0;
    uint64_t offset = 0;
    const uint64_t entry_offset = first_entry <= (uint64_t{1} << 32) ? fat_entry_offset(builder, first_entry) : 0;
    if (first_entry > (uint64_t{1} << 32) ||
        __builtin_add_overflow(volfw_first_fat_offset(inst), entry_offset, &in_partition) ||
        __builtin_add_overflow(in_partition, byte_count, &end_in_partition) ||
        (par->length != 0 && end_in_partition > par->length) ||
        __builtin_add_overflow(par->start, in_partition, &offset)) {
        qv_log_error_write(QV_LOG_SEEK, 4, kModule, function,
                           "FAT entry %" PRIu64 ": %" PRIu32 " bytes at partition offset %" PRIu64
                           " lie outside the partition of %" PRIu64 " bytes on device %u",
                           first_entry, byte_count, in_partition, par->length, par->dev);
        return 0;
    }
    qv_dev_info* record = devices[par->dev];
    std::atomic_ref<uint16_t>(record->flags).fetch_and(static_cast<uint16_t>(~QV_DEV_FILL_ON_READ));
    uint32_t read = oper->dev_read(record, buffer, byte_count, offset);
    if (read != byte_count) {
        qv_log_error_write(QV_LOG_READ, 4, kModule, function, "l_read_size= %d, size = %d. !",
                           static_cast<int>(read), static_cast<int>(byte_count));
    }
    return read;
}

qv_bit_run* qv_find_system_bit_info(const qv_file_system_init_info* inst, uint64_t unit, int flag) {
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

int qv_get_file_system_bit_info(qv_file_system_init_info* inst, const qv_block_info* run) {
    constexpr const char* function = "qv_get_file_system_bit_info";
    QvGuard guard(function);
    if (inst == nullptr || run == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 2, kModule, function,
                           inst == nullptr ? "file_system_info is zero!" : "the run asked about is missing");
        return 0;
    }
    const bool entered = enter_bitmap(inst);
    int answer = 2;
    uint64_t end = 0;
    if (!__builtin_add_overflow(run->block_start, run->block_count, &end)) {
        const qv_bit_run* free_run = qv_find_system_bit_info(inst, run->block_start, 1);
        if (free_run != nullptr && free_run->start <= run->block_start &&
            free_run->start + free_run->count >= end) {
            answer = 1;
        }
    }
    leave_bitmap(inst, entered);
    return answer;
}

uint32_t qv_get_free_cluster_num(qv_file_system_init_info* inst, uint64_t* count) {
    constexpr const char* function = "qv_get_free_cluster_num";
    QvGuard guard(function);
    if (inst == nullptr || count == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 2, kModule, function,
                           inst == nullptr ? "file_system_info is zero!" : "no place for the count");
        return 0;
    }
    const bool entered = enter_bitmap(inst);
    uint64_t total = 0;
    for (const qv_bit_run* run = inst->bitmap_list; run != nullptr; run = run->next) total += run->count;
    *count = total;
    leave_bitmap(inst, entered);
    return 1;
}

bool qv_visit_free_runs(qv_file_system_init_info* inst, void (*visit)(void* context, uint64_t first, uint64_t count),
                        void* context) {
    if (inst == nullptr || visit == nullptr) return false;
    const bool entered = enter_bitmap(inst);
    if (!entered) return false;
    for (const qv_bit_run* run = inst->bitmap_list; run != nullptr; run = run->next) visit(context, run->start, run->count);
    leave_bitmap(inst, entered);
    return true;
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

qv_bit_run* qv_get_used_bit_list(qv_file_system_init_info* inst, uint64_t last_unit, uint64_t first_unit,
                                 bool forward) {
    constexpr const char* function = "qv_get_used_bit_list";
    QvGuard guard(function);
    if (inst == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 2, kModule, function, "file_system_info is zero!");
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
        qv_log_error_write(QV_LOG_ALLOC, 1, kModule, function,
                           "qv_malloc of a used run failed; no list for units %" PRIu64 "..%" PRIu64, first_unit,
                           last_unit);
        return nullptr;
    }
    return used.release();
}

uint32_t qv_free_file_system_bit_info_head(qv_file_system_init_info* inst) {
    constexpr const char* function = "qv_free_file_system_bit_info_head";
    QvGuard guard(function);
    if (inst == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 2, kModule, function, "file_system_info is zero!");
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
