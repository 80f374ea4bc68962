// Restoring a saved scan: reads the blocks a scan-state file holds for one
// partition and rebuilds the instance's tree from their records, through the
// same builder, notification thread and parent resolver a scan uses.
//
// The whole run of blocks is checked before anything is built, so a damaged
// file restores nothing rather than half a tree.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

#include "restore.h"

#include "file_io.h"
#include "instances.h"
#include "scan_session.h"
#include "scan_state_file.h"

namespace {

constexpr const char* kModule = "restore.cpp";

// Flags that describe the state of a live tree, not the entry: they are set
// again as the restored tree is built and announced.
constexpr uint16_t kVolatileFlags =
    QV_FLAG_SYNTHETIC | QV_FLAG_UI_MARK_A | QV_FLAG_IN_LOST_DIR | QV_FLAG_PARENT_COMPLETE | QV_FLAG_UI_MARK_B;

std::string request_path(const scan_request* request) {
    size_t length = std::min<size_t>(request->path_length, QV_SCAN_PATH_BYTES);
    // A request without a length carries a terminated path.
    if (length == 0) length = strnlen(request->path, QV_SCAN_PATH_BYTES);
    return std::string(request->path, strnlen(request->path, length));
}

// Reads one block's data; the directory has placed it inside the file, but
// the file may have been cut since, so a short read is an error.
bool read_block(int fd, const common::state::DirEntry& entry, std::vector<uint8_t>& data) {
    data.resize(entry.data_length);
    return common::read_at(fd, data.data(), data.size(), entry.data_offset);
}

class Restore {
public:
    Restore(qv_file_system_init_info* inst, scan_request* request)
        : inst_(inst), request_(request), session_(inst, request) {}

    void run();

private:
    bool load(const std::string& path);
    bool check_blocks();
    bool start();
    void build();
    void add(const common::state::Record& record);
    void add_root();
    void finished() { send_notice(request_, QV_NOTICE_FINISHED << 4, total_, total_, nullptr); }

    qv_file_system_init_info* inst_;
    scan_request* request_;
    int fd_ = -1;
    common::state::Directory dir_;
    size_t first_ = 0, count_ = 0;  // the run of entries with the request's key
    uint64_t total_ = 0;            // bytes of block data in the run
    ScanSession session_;
    bool root_seen_ = false;
    uint64_t max_folder_id_ = 0;
};

bool Restore::load(const std::string& path) {
    std::string error;
    if (!common::state::read_directory(path, dir_, error)) {
        QV_LOG(QV_LOG_READ, 2, kModule, "bad scan-state file, nothing restored: %s", error.c_str());
        return false;
    }
    const auto& entries = dir_.entries;
    auto hit = std::find_if(entries.begin(), entries.end(),
                            [&](const common::state::DirEntry& e) { return e.key.start == request_->key; });
    if (hit == entries.end()) {
        QV_LOG(QV_LOG_NAME_NOT_FOUND, 2, kModule,
               "%s holds no saved scan of the partition at %" PRIu64 ", nothing restored", path.c_str(), request_->key);
        return false;
    }
    first_ = static_cast<size_t>(hit - entries.begin());
    for (size_t i = first_; i < entries.size() && entries[i].key.start == request_->key; ++i) {
        ++count_;
        total_ += entries[i].data_length;
    }
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        QV_LOG(QV_LOG_OPEN, 2, kModule, "cannot open %s: %s", path.c_str(), std::strerror(errno));
        total_ = 0;
        return false;
    }
    return true;
}

// Every block of the run must read and split into whole records.
bool Restore::check_blocks() {
    std::vector<uint8_t> data;
    std::vector<common::state::Record> records;
    std::string error;
    for (size_t i = first_; i < first_ + count_; ++i) {
        const common::state::DirEntry& entry = dir_.entries[i];
        if (!read_block(fd_, entry, data)) {
            QV_LOG(QV_LOG_READ, 2, kModule, "block %zu of the saved scan cannot be read, nothing restored", i);
            return false;
        }
        if (!common::state::unpack_block(data, records, error)) {
            QV_LOG(QV_LOG_READ, 2, kModule, "block %zu of the saved scan is damaged (%s), nothing restored", i,
                   error.c_str());
            return false;
        }
        for (const common::state::Record& record : records) {
            const qv_scan_file_info& h = record.header;
            if (qv_entry_is_folder(&h) && h.file_id != QV_ID_UNKNOWN) {
                max_folder_id_ = std::max(max_folder_id_, h.file_id);
            }
        }
    }
    return true;
}

bool Restore::start() {
    if (inst_->tree_head == nullptr && !create_tree_head(inst_)) {
        QV_LOG(QV_LOG_ALLOC, 2, kModule, "no memory for the block list of the restored tree");
        return false;
    }
    // The header's id bounds the folder index; a header that understates it
    // must not leave folders out of the index.
    const uint64_t max_id = std::max(dir_.next_id, max_folder_id_);
    if (!create_folder_index(inst_, max_id)) {
        QV_LOG(QV_LOG_ALLOC, 2, kModule, "no memory for a folder index of ids up to %" PRIu64, max_id);
        return false;
    }
    // What the tree held before is not announced again; the resolver waits
    // until the first block is published.
    ScanSession::Options options;
    options.resolver = true;
    options.filter = inst_->parent_filter;
    options.resolver_waits_for_first_block = true;
    options.skip_existing = true;
    options.progress_mode = 1;
    options.progress_total = total_;
    return session_.start(options);
}

void Restore::add_root() {
    session_.add_root(inst_->hooks.root_id);
    root_seen_ = true;
}

void Restore::add(const common::state::Record& record) {
    qv_scan_file_info entry = record.header;
    qv_entry_clear_flags(&entry, kVolatileFlags);
    const uint16_t flags = qv_entry_flags(&entry);
    if ((flags & QV_FLAG_TOP) != 0) {
        root_seen_ = true;
    } else if (!root_seen_ && entry.file_id > inst_->hooks.root_id) {
        add_root();
    }
    if ((flags & QV_FLAG_DELIVERED) == 0 && !qv_entry_is_folder(&entry)) {
        session_.add_pending_progress(entry.record_len);
        return;
    }
    qv_entry_clear_flags(&entry, QV_FLAG_DELIVERED);
    session_.add(entry, record.name.data(), record.runs.empty() ? nullptr : record.runs.data());
}

void Restore::build() {
    std::vector<uint8_t> data;
    std::vector<common::state::Record> records;
    std::string error;
    for (size_t i = first_; i < first_ + count_; ++i) {
        if (request_->control != nullptr && qv_is_exit_scan(request_->control)) return;
        // Checked already; a file changed since is caught again here.
        if (!read_block(fd_, dir_.entries[i], data) || !common::state::unpack_block(data, records, error)) {
            QV_LOG(QV_LOG_READ, 2, kModule, "block %zu of the saved scan changed while restoring", i);
            return;
        }
        for (const common::state::Record& record : records) add(record);
    }
}

void Restore::run() {
    const std::string path = request_path(request_);
    if (load(path) && check_blocks() && start()) {
        build();
        // A saved tree whose every record sorts at or before the root (a
        // volume holding only empty files, whose id is 0 on FAT) still gets
        // its root, so the restored entries have a folder to be listed in.
        if (!root_seen_) add_root();
        session_.finish();
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    finished();
}

}  // namespace

int qv_backup_recovery_file(void* init_data, void* request_data) {
    QvGuard guard("qv_backup_recovery_file");
    auto* inst = static_cast<qv_file_system_init_info*>(init_data);
    auto* request = static_cast<scan_request*>(request_data);
    if (inst == nullptr || request == nullptr) {
        QV_LOG(QV_LOG_MISSING, 2, kModule, "no instance or no request");
        if (request != nullptr) send_notice(request, QV_NOTICE_FINISHED << 4, 0, 0, nullptr);
        return 0;
    }
    request->path_pointer = request->path;
    request->target_id = inst->hooks.root_id;
    Restore restore(inst, request);
    restore.run();
    return 1;
}
