// Found files: opening an entry (completing its run list), reading it
// cluster run by cluster run, and the writer that writes nothing.
#include <cinttypes>
#include <cstring>

#include "fat_volume.h"

namespace fat {

// Opens found files and reads them by walking their cluster runs. An entry already flagged as
// complete needs no more work when opened; otherwise its runs are worked out from the first
// cluster and stored in a copy that the slot then owns. Reads find the slot through the handle's
// low byte, so the open must come first. The slot's low four state bits mark a running read, the
// high four hold the ownership mark, and its position carries over from one read to the next.
qv_file_system_init_info* qv_fat_create_df(par_info* par, qv_scan_file_info* entry, uint16_t* handle) {
    QvGuard guard("qv_fat_create_df");
    qv_file_system_init_info* inst = qv_create_df(par, entry, handle);
    if (inst == nullptr || *handle == QV_HANDLE_NONE) return inst;
    qv_file_handle_slot& slot = inst->handles[*handle & 0xFF];
    if ((qv_entry_flags(entry) & QV_FLAG_RUNS_COMPLETE) != 0) return inst;
    const Geometry* g = geometry_of(inst);
    const qv_block_info* first = entry->file_block_sec != 0 ? qv_entry_runs(entry) : nullptr;
    const bool deleted = entry->type == QV_ENTRY_DELETED_FILE || entry->type == QV_ENTRY_LOST_FOLDER;
    std::vector<qv_block_info> runs;
    // The search starts at the first run's first cluster, so that must be a cluster of the volume.
    // An entry with QV_FLAG_WAR is left out because its first cluster belongs to other data, whose
    // bytes would be returned as this file's.
    if (g != nullptr && first != nullptr && valid_cluster(*g, first->block_start) &&
        (qv_entry_flags(entry) & QV_FLAG_WAR) == 0) {
        runs = file_runs(inst, static_cast<uint32_t>(first->block_start), entry->size, deleted);
    }
    // Without runs the slot stays without entry: the first read fails.
    if (runs.empty()) {
        QV_LOG(QV_LOG_MISSING, 3, kModule, "entry %" PRIu64 ": no clusters of the file were found; it cannot be read",
               entry->file_id);
        return inst;
    }
    qv_scan_file_info* copy = copy_entry_with_runs(entry, runs.data(), runs.size());
    if (copy == nullptr) {
        QV_LOG(QV_LOG_ALLOC, 3, kModule, "entry %" PRIu64 ": no memory for its %zu cluster runs; it cannot be read",
               entry->file_id, runs.size());
        return inst;
    }
    slot.entry = copy;
    slot.state = static_cast<uint8_t>((slot.state & 0x0F) | QV_SLOT_OWNS_ENTRY);
    return inst;
}

// Finds the run that holds the position, then reads run by run until size bytes are delivered, the
// runs end or a piece comes up short. The result counts the bytes delivered and may be less than
// size; the slot's position moves on by the same count.
uint32_t qv_fat_read_df(uint16_t handle, void* buffer, uint32_t size, uint64_t offset) {
    QvGuard guard("qv_fat_read_df");
    qv_file_system_init_info* inst = instance_of_handle(handle);
    const Geometry* g = geometry_of(inst);
    if (g == nullptr || inst->partition == nullptr || (handle & 0xFF) >= QV_FILE_HANDLES) {
        QV_LOG(QV_LOG_MISSING, 4, kModule, "found-file handle %#x does not name a file of a FAT volume: nothing read",
               static_cast<unsigned>(handle));
        return 0;
    }
    qv_file_handle_slot& slot = inst->handles[handle & 0xFF];
    qv_scan_file_info* entry = slot.entry;
    // A null entry is how an open that found no runs shows up here. A second read during a running
    // one is refused, since both would move the same position.
    if (entry == nullptr || (slot.state & 0x0F) == QV_SLOT_READING || buffer == nullptr) {
        QV_LOG(QV_LOG_MISSING, 4, kModule, "found-file handle %#x: %s: nothing read", static_cast<unsigned>(handle),
               entry == nullptr    ? "no file is open on it"
               : buffer == nullptr ? "no buffer given"
                                   : "a read on it is still running");
        return 0;
    }
    // Offset 0 continues where the last read stopped.
    const uint64_t position = offset != 0 ? offset : slot.position;
    if (entry->size != 0 && position >= entry->size && slot.position >= entry->size) {
        QV_LOG(23, 4, kModule,
               "entry %" PRIu64 ": a read of %" PRIu32 " bytes at %" PRIu64 " starts past the end of the file (%" PRIu64
               " bytes): nothing read",
               entry->file_id, size, position, entry->size);
        return 0;
    }
    if (entry->file_block_sec == 0 || size == 0) return 0;  // an empty file, or nothing wanted
    // Sets the busy mark and keeps the ownership bits. Every return below this point has to clear
    // the mark again, or later reads on the handle are refused.
    slot.state = static_cast<uint8_t>((slot.state & 0xF0) | QV_SLOT_READING);
    slot.position = position;

    const qv_block_info* runs = qv_entry_runs(entry);
    // unit starts as a cluster index within the file and ends as one within the run found. With
    // 4096-byte clusters and runs of 3 and 5 clusters, position 20000 gives unit 4; the first run
    // takes off 3, leaving cluster 1 of the second run.
    uint64_t unit = position / g->cluster_bytes;
    uint32_t index = 0;
    for (; index < entry->file_block_sec && runs[index].block_count <= unit; ++index) unit -= runs[index].block_count;
    if (index >= entry->file_block_sec) {
        QV_LOG(23, 4, kModule,
               "entry %" PRIu64 ": offset %" PRIu64 " lies past the %u cluster runs of the file: nothing read",
               entry->file_id, position, static_cast<unsigned>(entry->file_block_sec));
        slot.state &= 0xF0;
        return 0;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    bool first_run = true;
    for (; index < entry->file_block_sec && done < size; ++index) {
        const qv_block_info& run = runs[index];
        // Both ends are tested because a run can start inside the volume and reach past it. The
        // zero count is ruled out first, as an empty run has no last cluster.
        if (!valid_cluster(*g, run.block_start) || run.block_count == 0 ||
            !valid_cluster(*g, run.block_start + run.block_count - 1)) {
            QV_LOG(QV_LOG_UNUSUAL, 4, kModule,
                   "entry %" PRIu64 ": run of %" PRIu64 " clusters at %" PRIu64
                   " lies outside the volume; read stopped",
                   entry->file_id, run.block_count, run.block_start);
            break;
        }
        // Only the first run can begin inside a cluster or after skipped clusters. In the example
        // above, within is 3616 and skip is 1, so run_bytes is 4 * 4096 - 3616 = 12768.
        const uint64_t within = first_run ? position % g->cluster_bytes : 0;
        first_run = false;
        const uint64_t skip = unit;
        unit = 0;
        const uint64_t run_bytes = (run.block_count - skip) * g->cluster_bytes - within;
        const uint64_t from = cluster_offset(*g, run.block_start + skip) + within;
        // The minimum is taken in 64 bits because a run can exceed 4 GiB; size - done fits 32
        // bits, so the result does too.
        const auto piece = static_cast<uint32_t>(std::min<uint64_t>(run_bytes, size - done));
        const uint32_t got = read_partition(inst, from, out + done, piece, ::qv::LogFunctionText(__func__).text);
        done += got;
        slot.position += got;
        if (got != piece) {
            QV_LOG(22, 4, kModule,
                   "entry %" PRIu64 ": reading %" PRIu32 " bytes at partition byte %" PRIu64 " delivered only %" PRIu32
                   "; read stopped",
                   entry->file_id, piece, from, got);
            break;
        }
    }
    slot.state &= 0xF0;
    return done;
}

uint32_t qv_fat_write_df(uint16_t, const void*, uint32_t, uint64_t) { return 0; }

}  // namespace fat
