// The quick scan: rebuilds the folder tree from the folders themselves,
// deleted entries included. Folders are visited in the order they were
// found (breadth first); every entry of a visited folder is added to the
// scan tree, and the folders among them are visited in turn.
#include <cinttypes>
#include <unordered_set>

#include "bitmap_oper.h"
#include "devio.h"
#include "fat_volume.h"
#include "operations.h"
#include "utf_codec.h"

namespace fat {
namespace {

// What a scan adds for one entry: the name in UTF-8 (short names) or
// UTF-16LE (long names).
struct NamedEntry {
    std::string name;
    uint8_t name_space = 0;
};

// The entry filter of the request's option bits.
bool scan_filter(const ShortEntry& e, uint32_t mode, bool in_deleted_folder) {
    if (mode == 0x0F || mode == 0 || mode == QV_MODE_EVERYTHING) return true;
    if (in_deleted_folder) return true;
    if (e.deleted) return (mode & QV_MODE_DELETED) != 0;
    if (e.folder) return true;  // live folders are always walked and shown
    if ((mode & QV_MODE_DELETED) != 0) return false;
    return (mode & QV_MODE_FILES) != 0;
}

// Bytes below 0x20 never stand in a short name (0x05 at the start stands
// for 0xE5): such an "entry" is leftover data, not an entry.
bool plausible(const ShortEntry& e) {
    for (size_t i = 0; i < e.name.size(); ++i) {
        if (e.name[i] < 0x20 && !(i == 0 && e.name[i] == 0x05)) return false;
    }
    return true;
}

NamedEntry name_of(const ShortEntry& e, const std::u16string& long_name) {
    if (!long_name.empty()) return {utf16_to_bytes(long_name), 1};
    std::string name = format_short_name(e);
    name.resize(common::utf::utf8_prefix(name, kMaxNameBytes));  // whole characters only
    return {name, 0};
}

class QuickScan {
public:
    QuickScan(qv_file_system_init_info* inst, scan_request* request)
        : inst_(inst), g_(*geometry_of(inst)), request_(request), session_(inst, request) {}

    int run();

private:
    bool stopped() {
        if (request_->control == nullptr || !qv_is_exit_scan(request_->control)) return false;
        stopped_ = true;
        return true;
    }
    void add_done(uint64_t bytes) { request_->done = std::min(request_->total, request_->done + bytes); }
    void progress() { send_notice(request_, QV_NOTICE_PROGRESS << 4, request_->total, request_->done, nullptr); }
    bool start_folder(uint64_t& id);
    // Visits one folder; false when the scan must end.
    bool visit(qv_scan_file_info* folder);
    bool dot_entries_match(qv_scan_file_info* folder, std::span<const std::byte> bytes, uint64_t cluster);
    void add_entry(qv_scan_file_info* folder, std::span<const std::byte> raw, LongNameCollector& names,
                   bool in_deleted);
    void not_indexed(qv_scan_file_info* folder, const char* why) {
        qv_entry_set_flags(folder, QV_FLAG_NOT_INDEXED);
        QV_LOG(QV_LOG_UNUSUAL, 3, kModule, "folder at cluster %" PRIu64 " not entered: %s", folder->file_id, why);
    }

    qv_file_system_init_info* inst_;
    const Geometry& g_;
    scan_request* request_;
    ScanSession session_;
    // Folders entered, by first cluster (0 the root): a live folder is
    // entered once, a deleted one only when no folder used its cluster yet,
    // so folder chains that loop back end.
    std::unordered_set<uint64_t> live_seen_, any_seen_;
    bool stopped_ = false;
    bool root_unreadable_ = false;
};

bool QuickScan::start_folder(uint64_t& id) {
    id = 0;
    const size_t length = std::min<size_t>(request_->path_length, QV_SCAN_PATH_BYTES);
    const std::string path(request_->path, length);
    if (length == 0 || path == "/" || path == "\\" || (request_->mode & QV_MODE_EVERYTHING) != 0) return true;
    qv_scan_file_info* found = qv_fat_get_fileinfo_from_filepath(inst_, path.c_str());
    const bool folder = found != nullptr && found->type == QV_ENTRY_FOLDER;
    if (folder) id = found->file_id;
    if (!folder) {
        QV_LOG(QV_LOG_NAME_NOT_FOUND, 2, kModule, "the folder \"%s\" to scan is not found", path.c_str());
    }
    qv_free(found);
    return folder && id != 0;
}

int QuickScan::run() {
    if (!session_.start(ScanSession::Options{})) {
        send_notice(request_, QV_NOTICE_FINISHED << 4, 1, 1, nullptr);
        return 0;
    }
    uint64_t free_clusters = 0;
    free_unit_count(inst_, &free_clusters);
    if (request_->total == 0) {
        const uint64_t used = g_.cluster_count > free_clusters ? g_.cluster_count - free_clusters : 0;
        request_->total = (request_->mode & QV_MODE_EVERYTHING) != 0
                              ? inst_->partition->length
                              : used * g_.cluster_bytes + (g_.data_offset - g_.root_offset);
        if (request_->total == 0) request_->total = 1;
    }
    const uint32_t started = inst_->sys_func != nullptr ? inst_->sys_func->elapsed_ms() : 0;

    uint64_t start_id = 0;
    if (start_folder(start_id)) {
        request_->target_id = inst_->hooks.root_id;
        session_.add_root(start_id);
        qv_scan_info_block* block = nullptr;
        qv_scan_file_info* folder = nullptr;
        while (!stopped_) {
            const int next = next_folder_to_visit(inst_, &block, &folder);
            if (next != 1) {
                // Entries still in the accumulator may hold further folders.
                if (next == 2 && session_.accumulated() != 0) {
                    session_.publish();
                    continue;
                }
                break;
            }
            if (!visit(folder)) break;
        }
    }
    session_.finish();
    if (inst_->sys_func != nullptr) {
        QV_LOG(QV_LOG_MILESTONE, 2, kModule, "quick scan of the partition at %" PRIu64 " done in %u ms",
               inst_->partition->start, inst_->sys_func->elapsed_ms() - started);
    } else {
        QV_LOG(QV_LOG_BAD_SELECTOR, 2, kModule, "the instance has no system functions; the scan is not timed");
    }
    if ((request_->mode & QV_MODE_EVERYTHING) != 0) {
        const uint64_t used = g_.cluster_count > free_clusters ? g_.cluster_count - free_clusters : 0;
        send_notice(request_, QV_NOTICE_PROGRESS << 4, request_->total, used * g_.cluster_bytes, nullptr);
    } else {
        request_->done = request_->total;
        const uint8_t detail = root_unreadable_ ? QV_FINISHED_ROOT_UNREADABLE : QV_FINISHED_DONE;
        send_notice(request_, static_cast<uint8_t>(QV_NOTICE_FINISHED << 4 | detail), request_->total, request_->done,
                    nullptr);
    }
    return 1;
}

bool QuickScan::dot_entries_match(qv_scan_file_info* folder, std::span<const std::byte> bytes, uint64_t cluster) {
    if (bytes.size() < 2 * kEntryBytes) return false;
    const ShortEntry dot = decode_short(bytes.first(kEntryBytes));
    const ShortEntry dotdot = decode_short(bytes.subspan(kEntryBytes, kEntryBytes));
    if (entry_kind(bytes.subspan(kEntryBytes, kEntryBytes)) != EntryKind::Dot) return false;
    // ".." of a folder in the root holds 0 (some writers put the FAT32
    // root cluster there).
    const uint64_t parent = dotdot.first_cluster == g_.root_cluster && g_.type == kTypeFat32 ? 0 : dotdot.first_cluster;
    return dot.first_cluster == cluster && dot.stamp == folder->time && parent == folder->parent_id;
}

bool QuickScan::visit(qv_scan_file_info* folder) {
    const uint16_t flags = qv_entry_flags(folder);
    const bool top = (flags & QV_FLAG_TOP) != 0;
    const bool deleted = folder->type == QV_ENTRY_LOST_FOLDER && !top;
    if ((flags & QV_FLAG_NOT_INDEXED) != 0) return true;
    if (top) {
        qv_lock_enter(&inst_->tree_lock);
        __atomic_store_n(&inst_->root, folder, __ATOMIC_RELEASE);
        qv_lock_leave(&inst_->tree_lock);
    }
    uint64_t cluster = folder->file_id;
    const bool search_cluster = deleted && (flags & QV_FLAG_WAR) != 0;
    if (!top && !search_cluster && !valid_cluster(g_, cluster)) {
        not_indexed(folder, "its first cluster is not a cluster of the volume");
        return true;
    }
    if (search_cluster) {
        // Deleting a FAT32 folder may clear the high half of its first
        // cluster: the first free cluster with the same low half is tried.
        bool found = false;
        if (g_.type == kTypeFat32) {
            for (uint64_t k = 0;; ++k) {
                const uint64_t candidate = (cluster & 0xFFFF) | (k << 16);
                if (candidate > uint64_t{g_.cluster_count} + 1) break;
                if (valid_cluster(g_, candidate) && cluster_free(inst_, candidate)) {
                    cluster = candidate;
                    found = true;
                    break;
                }
            }
        }
        if (!found) {
            not_indexed(folder, "the deleted folder's first cluster is in use");
            return true;
        }
    }
    auto& seen = deleted ? any_seen_ : live_seen_;
    if (seen.count(cluster) != 0) {
        not_indexed(folder, "its cluster was entered before (a folder loop or a stale entry)");
        return true;
    }
    std::vector<std::byte> bytes;
    if (!read_folder(inst_, top ? folder->file_id : cluster, deleted, bytes)) {
        if (top) {
            QV_LOG(QV_LOG_READ, 1, kModule, "the root folder cannot be read; scan ended");
            root_unreadable_ = true;
            return false;
        }
        not_indexed(folder, "its data cannot be read");
        return true;
    }
    if (!top) {
        if (entry_kind(bytes) != EntryKind::Dot) {
            not_indexed(folder, "its first entry is not \".\"");
            return true;
        }
        if (deleted && !dot_entries_match(folder, bytes, cluster)) {
            not_indexed(folder, "its \".\" and \"..\" entries do not match the deleted folder");
            return true;
        }
        if (deleted && folder->file_id != cluster) {
            qv_lock_enter(&inst_->tree_lock);
            folder->file_id = cluster;
            if (folder->dir_record != nullptr) folder->dir_record->dir_id = cluster;
            qv_entry_clear_flags(folder, QV_FLAG_WAR);
            qv_lock_leave(&inst_->tree_lock);
        }
    }
    live_seen_.insert(cluster);
    any_seen_.insert(cluster);
    if (!deleted) {
        add_done(bytes.size());
        progress();
    }
    LongNameCollector names;
    const std::span<const std::byte> all(bytes);
    // Only the first two entries of a folder other than the root are its
    // "." and ".." links; an entry of that name anywhere else (a damaged
    // volume) is listed like any other, under its odd name.
    const bool has_links = !(top && folder->file_id == 0);
    for (size_t at = 0; at + kEntryBytes <= all.size(); at += kEntryBytes) {
        if (stopped()) return false;
        const std::span<const std::byte> raw = all.subspan(at, kEntryBytes);
        EntryKind kind = entry_kind(raw);
        if (kind == EntryKind::End) break;
        const bool link = has_links && at < 2 * kEntryBytes && (u8(raw, 11) & kAttrFolder) != 0;
        if (kind == EntryKind::Dot && !link) kind = EntryKind::Item;
        if (kind == EntryKind::LongName) {
            names.add(raw);
        } else if (kind == EntryKind::Item) {
            add_entry(folder, raw, names, deleted);
        } else {
            names.clear();
        }
    }
    return true;
}

void QuickScan::add_entry(qv_scan_file_info* folder, std::span<const std::byte> raw, LongNameCollector& names,
                          bool in_deleted) {
    ShortEntry e = decode_short(raw);
    const std::u16string long_name = names.take(e);
    if (!plausible(e)) return;
    if (!e.deleted && !in_deleted && !e.folder) {
        const uint64_t rounded = (uint64_t{e.size} + g_.cluster_bytes - 1) / g_.cluster_bytes * g_.cluster_bytes;
        add_done(rounded);
    }
    if (!scan_filter(e, request_->mode, in_deleted)) return;
    const NamedEntry name = name_of(e, long_name);
    // Everything in a deleted folder was deleted with it.
    if (in_deleted) e.deleted = true;
    qv_scan_file_info entry = {};
    parse_short_dir_entry(inst_, e, entry);
    entry.parent = folder;
    entry.parent_id = folder->file_id;
    entry.name_space_type = name.name_space;
    entry.name_len = static_cast<uint8_t>(name.name.size());
    const qv_block_info run{0, 1, e.first_cluster};
    entry.file_block_sec = valid_cluster(g_, e.first_cluster) ? 1 : 0;
    session_.add(entry, name.name.data(), entry.file_block_sec != 0 ? &run : nullptr);
}

}  // namespace

int qv_fat_scan_file_fast(qv_file_system_init_info* inst, scan_request* request) {
    QvGuard guard("qv_fat_scan_file_fast");
    if (geometry_of(inst) == nullptr || inst->partition == nullptr || request == nullptr) {
        QV_LOG(QV_LOG_MISSING, 2, kModule, "%s",
               request == nullptr ? "no request given" : "the partition is not a mounted FAT volume");
        if (request != nullptr) send_notice(request, QV_NOTICE_FINISHED << 4, 1, 1, nullptr);
        return 0;
    }
    QuickScan scan(inst, request);
    return scan.run();
}

}  // namespace fat
