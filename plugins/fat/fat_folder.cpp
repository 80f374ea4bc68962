// Folders: reading a folder's bytes, finding a name in them, and turning a
// short entry into the fields of a scan-tree entry.
#include <cinttypes>
#include <cstring>

#include "fat_volume.h"

namespace fat {

// Turns a folder's clusters into bytes, finds names in those bytes and fills scan-tree fields from
// short entries. read_folder takes cluster 0 as the root: a fixed area on FAT12/16, the root
// cluster's chain on FAT32. For a deleted folder it reads the first cluster only, because deletion
// frees the chain. A short read cuts the folder to whole entries instead of failing, and false
// means that no entry was obtained. search_entry and qv_fat_get_dir_entry_data work on the same
// bytes.
bool read_folder(qv_file_system_init_info* inst, uint64_t cluster, bool deleted, std::vector<std::byte>& out) {
    const ::qv::LogFunctionText function(__func__);  // names this function in the partition reader's log
    out.clear();
    const Geometry* g = geometry_of(inst);
    if (g == nullptr || inst->partition == nullptr) {
        QV_LOG(QV_LOG_MISSING, 2, kModule, "no FAT volume instance given (or it has no partition): folder not read");
        return false;
    }
    if (cluster == 0 && g->type != kTypeFat32) {
        // The fixed root area of FAT12/16.
        const uint64_t bytes = g->data_offset - g->root_offset;
        out.resize(bytes);
        if (bytes == 0) return false;
        const uint32_t got =
            read_partition(inst, g->root_offset, out.data(), static_cast<uint32_t>(bytes), function.text);
        // Drops a partly read last entry: 1000 bytes read leave 992, which is 31 entries.
        out.resize(got - got % kEntryBytes);
        return !out.empty();
    }
    if (cluster == 0) cluster = g->root_cluster;
    if (!valid_cluster(*g, cluster)) {
        QV_LOG(QV_LOG_UNUSUAL, 2, kModule, "folder cluster %" PRIu64 " is not a cluster of the volume", cluster);
        return false;
    }
    // A cluster larger than kMaxFolderBytes would make the division give 0, so at least one
    // cluster is allowed.
    const uint64_t max_clusters = std::max<uint64_t>(1, kMaxFolderBytes / g->cluster_bytes);
    std::vector<qv_block_info> runs = deleted ? std::vector<qv_block_info>{{0, 1, cluster}}
                                              : chain_runs(inst, static_cast<uint32_t>(cluster), max_clusters);
    for (const qv_block_info& run : runs) {
        const uint64_t bytes = run.block_count * g->cluster_bytes;
        const size_t at = out.size();
        out.resize(at + bytes);
        const uint32_t got = read_partition(inst, cluster_offset(*g, run.block_start), out.data() + at,
                                            static_cast<uint32_t>(bytes), function.text);
        if (got != bytes) {
            QV_LOG(QV_LOG_READ, 2, kModule,
                   "folder at cluster %" PRIu64 ": its clusters from %" PRIu64 " could not be read; folder cut there",
                   cluster, run.block_start);
            // Earlier runs are kept. Going on after the gap could join long-name parts to a short
            // entry they do not precede.
            out.resize(at + (got - got % kEntryBytes));
            break;
        }
    }
    return !out.empty();
}

// Returns the byte offset of the first live entry whose short or long name matches, or -1. The
// third entry of a folder gives 64, and the caller decodes the 32 bytes from there.
int64_t search_entry(std::span<const std::byte> folder, std::string_view name) {
    LongNameCollector collector;
    for (size_t at = 0; at + kEntryBytes <= folder.size(); at += kEntryBytes) {
        const std::span<const std::byte> entry = folder.subspan(at, kEntryBytes);
        switch (entry_kind(entry)) {
            case EntryKind::End: return -1;
            case EntryKind::LongName: collector.add(entry); continue;
            case EntryKind::Label:
            case EntryKind::Dot: collector.clear(); continue;
            case EntryKind::Item: break;
        }
        const ShortEntry item = decode_short(entry);
        // This comes before the deleted test because take also clears the collector; otherwise a
        // deleted entry's parts would mix with the next name.
        const std::u16string long_name = collector.take(item);
        if (item.deleted) continue;  // a path names live entries only
        if (short_name_matches(format_short_name(item), name) ||
            (!long_name.empty() && long_name_matches(long_name, name))) {
            return static_cast<int64_t>(at);
        }
    }
    return -1;
}

// Fills type, id, size, time and flags; parent, name and runs are left to the caller. The flags
// are assigned, not added, so a caller must set its own afterwards.
void parse_short_dir_entry(qv_file_system_init_info* inst, const ShortEntry& e, qv_scan_file_info& out) {
    const Geometry* g = geometry_of(inst);
    out.type = e.folder ? (e.deleted ? QV_ENTRY_LOST_FOLDER : QV_ENTRY_FOLDER)
                        : (e.deleted ? QV_ENTRY_DELETED_FILE : QV_ENTRY_FILE);
    out.file_id = e.first_cluster;
    out.size = e.folder ? 0 : e.size;
    out.time = e.stamp;
    out.flags = QV_FLAG_PARENT_COMPLETE;
    // A folder counts as having data although its size was just set to 0; without that it would be
    // flagged as having nothing to read.
    const bool has_data = out.size != 0 || e.folder;
    if (e.deleted && has_data) {
        // Only the first cluster is tested, so the intact hint is given only to files that fit in
        // it. With 4096-byte clusters and a free first cluster, a deleted file of 3000 bytes gets
        // the hint; one of 5000 bytes gets neither the hint nor QV_FLAG_WAR.
        if (g != nullptr && valid_cluster(*g, e.first_cluster) && cluster_free(inst, e.first_cluster)) {
            if (!e.folder && out.size <= g->cluster_bytes) out.flags |= QV_FLAG_INTACT_HINT;
        } else {
            out.flags |= QV_FLAG_WAR;  // its first cluster now belongs to other data
        }
    }
    if (!has_data) {
        out.flags |= QV_FLAG_RUNS_COMPLETE | QV_FLAG_INTACT_HINT;  // nothing to read
    } else if (!e.folder && g != nullptr && out.size <= g->cluster_bytes && (out.flags & QV_FLAG_WAR) == 0) {
        out.flags |= QV_FLAG_RUNS_COMPLETE;  // one cluster holds it all
    }
}

// Returns a qv_malloc block that passes to the caller: four zero bytes, the length in four bytes,
// then the entries. A folder of 4096 bytes gives a block of 4104. Null when nothing could be read
// or memory ran out.
void* qv_fat_get_dir_entry_data(qv_file_system_init_info* inst, uint64_t cluster) {
    QvGuard guard("qv_fat_get_dir_entry_data");
    std::vector<std::byte> bytes;
    if (!read_folder(inst, cluster, false, bytes)) return nullptr;
    auto* record = static_cast<uint8_t*>(qv_malloc(static_cast<uint32_t>(8 + bytes.size())));
    if (record == nullptr) return nullptr;
    const uint32_t next = 0, length = static_cast<uint32_t>(bytes.size());
    std::memcpy(record, &next, 4);
    std::memcpy(record + 4, &length, 4);
    std::memcpy(record + 8, bytes.data(), bytes.size());
    return record;
}

}  // namespace fat
