// Opening a found file. Most entries carry all their runs from the catalog
// record; a file whose forks continue in the extents overflow file gets a
// private copy of its entry with the overflow runs added, owned by the
// handle slot. Reading is the framework's reader.
#include <cinttypes>
#include <cstring>

#include "hplus_volume.h"

namespace hplus {
namespace {

// The overflow runs of one fork, in file order, inside the volume.
void append_overflow(const par_info* par, const Volume& v, uint32_t file_id, uint32_t fork_type, uint16_t block_type,
                     std::vector<qv_block_info>& runs) {
    for (const OverflowRecord& r : overflow_records(par, v, file_id, fork_type)) {
        for (const Extent& e : r.extents) {
            if (uint64_t{e.start_block} + e.block_count > v.total_blocks) {
                QV_LOG(QV_LOG_UNUSUAL, 2, kModule,
                       "an overflow extent of file %" PRIu32 " lies outside the volume; the fork ends there", file_id);
                return;
            }
            runs.push_back(qv_block_info{block_type, e.block_count, e.start_block});
        }
    }
}

// The runs of the entry with the overflow runs of each fork behind that
// fork's catalog runs: data fork first, so that read positions count
// through the data fork's runs alone.
std::vector<qv_block_info> completed_runs(const par_info* par, const Volume& v, const qv_scan_file_info* entry) {
    const qv_block_info* own = qv_entry_runs_const(entry);
    std::vector<qv_block_info> runs;
    for (uint16_t block_type : {uint16_t{1}, uint16_t{0}}) {
        for (uint32_t i = 0; i < entry->file_block_sec; ++i) {
            if (own[i].block_type == block_type) runs.push_back(own[i]);
        }
        const auto id = static_cast<uint32_t>(entry->file_id);
        append_overflow(par, v, id, block_type == 1 ? kDataFork : kResourceFork, block_type, runs);
    }
    return runs;
}

}  // namespace

qv_file_system_init_info* qv_hfsplus_create_df(par_info* par, qv_scan_file_info* entry, uint16_t* handle) {
    QvGuard guard("qv_hfsplus_create_df");
    qv_file_system_init_info* inst = qv_create_df(par, entry, handle);
    if (inst == nullptr || handle == nullptr || *handle == QV_HANDLE_NONE) return inst;
    if ((qv_entry_flags(entry) & QV_FLAG_RUNS_COMPLETE) != 0) return inst;
    const Volume* v = volume_of(inst);
    if (v == nullptr) return inst;
    qv_file_handle_slot& slot = inst->handles[*handle & 0xFF];
    const std::vector<qv_block_info> runs = completed_runs(inst->partition, *v, entry);
    qv_scan_file_info* copy = copy_entry_with_runs(entry, runs.data(), runs.size());
    if (copy == nullptr) {
        // Without an entry the slot's first read fails.
        QV_LOG(QV_LOG_ALLOC, 3, kModule,
               "file %" PRIu64 ": no memory for a copy of its entry with the overflow runs; it cannot be read",
               entry->file_id);
        return inst;
    }
    slot.entry = copy;
    slot.state = static_cast<uint8_t>((slot.state & 0x0F) | QV_SLOT_OWNS_ENTRY);
    return inst;
}

}  // namespace hplus
