// The catalog scan: every folder and file record of the catalog B-tree
// becomes an entry of the scan tree. Records name their parent only by
// id, so entries go into the tree unlinked and the parent resolver links
// them under their folders (found through the folder index) as the
// folders are published.
#include <algorithm>
#include <bit>
#include <cinttypes>
#include <string>

#include "bitmap_oper.h"
#include "devio.h"
#include "hplus_volume.h"
#include "operations.h"
#include "utf_codec.h"

namespace hplus {
namespace {

// An entry name holds at most 255 bytes: 127 UTF-16 units.
constexpr size_t kMaxNameUnits = 127;

// The name as UTF-16LE bytes, cut to whole characters that fit an entry.
// HFS+ stores a ':' of the name as '/'; the entry shows the name as POSIX
// systems do, with ':', so that no name holds a path separator.
std::string name_bytes(const std::vector<uint16_t>& units) {
    std::u16string shown(units.begin(), units.end());
    for (char16_t& unit : shown) unit = unit == u'/' ? u':' : unit;
    return common::utf::to_utf16le_bytes(shown, kMaxNameUnits);
}

class CatalogScan {
public:
    CatalogScan(qv_file_system_init_info* inst, scan_request* request)
        : inst_(inst), v_(*volume_of(inst)), request_(request), session_(inst, request) {}
    int run();

private:
    bool everything() const { return (request_->mode & QV_MODE_EVERYTHING) != 0; }
    bool stopped() { return request_->control != nullptr && qv_is_exit_scan(request_->control) != 0; }
    void set_total();
    void progress(uint64_t amount);
    Visit record(Bytes record);
    // Adds a file (live: QV_ENTRY_FILE, from the journal: QV_ENTRY_DELETED_FILE).
    void add_file(const CatalogKey& key, const CatalogRecord& r, uint32_t type);
    void add_folder(const CatalogKey& key, const CatalogRecord& r, uint32_t type);
    // The deleted items of the journal, folders first so that their files
    // find them; the number added.
    uint64_t journal_pass();
    // Appends the extents of a fork inside the volume as runs; false when
    // an extent had to be dropped.
    bool append_runs(const ForkData& fork, uint16_t block_type, std::vector<qv_block_info>& runs) const;

    qv_file_system_init_info* inst_;
    const Volume& v_;
    bool root_seen_ = false;  // the catalog's record of the root folder was read
    scan_request* request_;
    ScanSession session_;
    std::optional<JournalArea> journal_;
    uint64_t step_ = 1, reported_ = 0;
};

void CatalogScan::set_total() {
    const uint64_t items = uint64_t{v_.header.file_count} + v_.header.folder_count;
    if (everything() && request_->total == 0) {
        uint64_t free_blocks = 0;
        free_unit_count(inst_, &free_blocks);
        const uint64_t free_bytes = free_blocks * v_.block_size;
        const uint64_t length = inst_->partition->length;
        request_->total = length > free_bytes ? length - free_bytes : 0;
    }
    // Without sizes, one unit per catalog record and per 512 journal bytes.
    if (request_->total == 0) request_->total = std::max<uint64_t>(items + (journal_ ? journal_->units() : 0), 1);
    // A notice per record would flood the front end: one per 1/1000.
    step_ = std::max<uint64_t>(request_->total / 1000, 1);
    reported_ = request_->done;
}

void CatalogScan::progress(uint64_t amount) {
    request_->done = std::min(request_->total, request_->done + amount);
    if (request_->done - reported_ < step_) return;
    reported_ = request_->done;
    send_notice(request_, QV_NOTICE_PROGRESS << 4, request_->total, request_->done, nullptr);
}

bool CatalogScan::append_runs(const ForkData& fork, uint16_t block_type, std::vector<qv_block_info>& runs) const {
    for (const Extent& e : fork.extents) {
        if (e.block_count == 0) break;
        if (uint64_t{e.start_block} + e.block_count > v_.total_blocks) {
            QV_LOG(QV_LOG_UNUSUAL, 3, kModule,
                   "an extent of %" PRIu32 " blocks at %" PRIu32 " lies outside the volume; dropped", e.block_count,
                   e.start_block);
            return false;
        }
        runs.push_back(qv_block_info{block_type, e.block_count, e.start_block});
    }
    return true;
}

void CatalogScan::add_file(const CatalogKey& key, const CatalogRecord& r, uint32_t type) {
    const std::string name = name_bytes(key.name);
    std::vector<qv_block_info> runs;
    const bool data_whole = append_runs(r.data, 1, runs);
    const bool resource_whole = append_runs(r.resource, 0, runs);
    auto overflows = [](const ForkData& f) { return f.extents[7].block_count != 0 && f.needs_overflow(); };
    qv_scan_file_info entry = {};
    entry.type = type;
    entry.flags = QV_FLAG_INTACT_HINT;
    if (!overflows(r.data) && !overflows(r.resource)) entry.flags |= QV_FLAG_RUNS_COMPLETE;
    if (!data_whole || !resource_whole) entry.flags &= static_cast<uint16_t>(~QV_FLAG_INTACT_HINT);
    if (type == QV_ENTRY_DELETED_FILE) {
        // A deleted file's blocks may have been reused, and its overflow
        // records (if any) are gone: the record's extents are all there is.
        entry.flags = QV_FLAG_RUNS_COMPLETE;
    }
    entry.name_space_type = 1;
    entry.name_len = static_cast<uint8_t>(name.size());
    entry.file_block_sec = static_cast<uint16_t>(runs.size());
    entry.record_len = qv_packed_record_len(entry.name_len, entry.file_block_sec);
    entry.parent_id = key.parent_id;
    entry.file_id = r.id;
    entry.time = r.create_date;
    entry.size = r.data.logical_size;
    session_.add(entry, name.data(), runs.empty() ? nullptr : runs.data());
}

// One leaf record of the catalog. A damaged key is left to the walk to
// report, once for its node.
Visit CatalogScan::record(Bytes raw) {
    if (stopped()) return Visit::stop;
    const std::optional<CatalogKey> key = decode_catalog_key(raw);
    if (!key) return Visit::damaged;
    const std::optional<CatalogRecord> r = decode_catalog_record(record_data(raw));
    if (!r) return Visit::taken;  // thread records, or records too short for their type
    const bool folder = r->type == kFolderRecord;
    if (everything()) {
        if (!folder) progress(r->data.logical_size);
    } else {
        progress(1);
    }
    if (folder && r->id == kRootFolderId) root_seen_ = true;
    if (r->id < kFirstUserId) return Visit::taken;
    const uint32_t type = folder ? QV_ENTRY_FOLDER : QV_ENTRY_FILE;
    if (!entry_passes_filter(type, request_->mode)) return Visit::taken;
    if (folder) {
        add_folder(*key, *r, type);
    } else {
        add_file(*key, *r, type);
    }
    return Visit::taken;
}

void CatalogScan::add_folder(const CatalogKey& key, const CatalogRecord& r, uint32_t type) {
    const std::string name = name_bytes(key.name);
    qv_scan_file_info entry = {};
    entry.type = type;
    entry.flags = type == QV_ENTRY_FOLDER ? QV_FLAG_RUNS_COMPLETE | QV_FLAG_INTACT_HINT : QV_FLAG_RUNS_COMPLETE;
    entry.name_space_type = 1;
    entry.name_len = static_cast<uint8_t>(name.size());
    entry.record_len = qv_packed_record_len(entry.name_len, 0);
    entry.parent_id = key.parent_id;
    entry.file_id = r.id;
    entry.time = r.create_date;
    session_.add(entry, name.data());
}

uint64_t CatalogScan::journal_pass() {
    if (!journal_) return 0;
    const std::vector<JournalItem> items = journal_items(inst_->partition, v_, *journal_, [this](uint64_t units) {
        if (!everything()) progress(units);
        return !stopped();
    });
    uint64_t added = 0;
    for (const bool folders : {true, false}) {
        for (const JournalItem& item : items) {
            if ((item.record.type == kFolderRecord) != folders) continue;
            const uint32_t type = folders ? QV_ENTRY_LOST_FOLDER : QV_ENTRY_DELETED_FILE;
            if (!entry_passes_filter(type, request_->mode)) continue;
            if (folders) {
                add_folder(item.key, item.record, type);
            } else {
                add_file(item.key, item.record, type);
            }
            ++added;
        }
    }
    return added;
}

int CatalogScan::run() {
    journal_ = journal_area(inst_->partition, v_);
    set_total();
    request_->target_id = kRootFolderId;
    const uint64_t items = uint64_t{v_.header.file_count} + v_.header.folder_count;
    create_folder_index(inst_, std::max<uint64_t>(v_.header.next_catalog_id, items));
    const uint32_t started = inst_->sys_func != nullptr ? inst_->sys_func->elapsed_ms() : 0;

    ScanSession::Options options;
    options.root_id = kRootFolderId;
    options.resolver = true;
    options.filter = hplus_parent_filter;
    if (!session_.start(options)) {
        send_notice(request_, QV_NOTICE_FINISHED << 4, 1, 1, nullptr);
        return 0;
    }
    walk_leaves(inst_->partition, v_, v_.catalog, [this](Bytes raw) { return record(raw); });
    const bool root_unreadable = !root_seen_ && !stopped();
    if (root_unreadable) {
        QV_LOG(QV_LOG_READ, 1, kModule,
               "the catalog holds no readable record of the root folder; the volume is damaged");
    }
    const uint64_t deleted = stopped() ? 0 : journal_pass();
    if (everything() && journal_) progress(journal_->size);
    session_.finish();

    if (inst_->sys_func != nullptr) {
        QV_LOG(QV_LOG_MILESTONE, 2, kModule, "catalog scan of the partition at %" PRIu64 ": %" PRIu64 " items in %u ms",
               inst_->partition->start, items + deleted, inst_->sys_func->elapsed_ms() - started);
    } else {
        QV_LOG(QV_LOG_BAD_SELECTOR, 2, kModule, "the instance has no system functions; the scan is not timed");
    }
    if (everything()) {
        const Volume& v = v_;
        const uint64_t metadata = v.header.allocation.logical_size + v.header.catalog.logical_size +
                                  v.header.extents.logical_size + v.header.attributes.logical_size +
                                  v.header.startup.logical_size;
        send_notice(request_, QV_NOTICE_PROGRESS << 4, request_->total, request_->done + metadata, nullptr);
    } else {
        request_->done = request_->total;
        const uint8_t detail = root_unreadable ? QV_FINISHED_ROOT_UNREADABLE : QV_FINISHED_DONE;
        send_notice(request_, static_cast<uint8_t>(QV_NOTICE_FINISHED << 4 | detail), request_->total, request_->total,
                    nullptr);
    }
    return 1;
}

}  // namespace

int hplus_parent_filter(qv_scan_file_info* entry, void* context) {
    auto* find = static_cast<ResolverContext*>(context);
    if (entry == nullptr || find == nullptr || entry->file_id < kFirstUserId) return 1;
    // Not found yet: the resolver waits for the folder, and places the
    // entry in a lost folder when the scan ends without it.
    return find_parent(find->file_systeminfo, entry) == 0 ? 0 : 1;
}

int qv_hfsplus_log_and_normal_scan_file(qv_file_system_init_info* inst, scan_request* request) {
    QvGuard guard("qv_hfsplus_log_and_normal_scan_file");
    if (volume_of(inst) == nullptr || inst->partition == nullptr || request == nullptr) {
        QV_LOG(QV_LOG_MISSING, 2, kModule, "%s",
               request == nullptr ? "no request given" : "the partition is not a mounted HFS+ volume");
        if (request != nullptr) send_notice(request, QV_NOTICE_FINISHED << 4, 1, 1, nullptr);
        return 0;
    }
    CatalogScan scan(inst, request);
    return scan.run();
}

}  // namespace hplus
