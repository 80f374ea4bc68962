// The life cycle of one scan of an instance's tree.
#include "scan_session.h"

#include <cinttypes>

namespace {
// Ties an accumulator, a notification sender and an optional resolver to one scan. Every call that
// adds or publishes ends in add_to_tree: hand_pending passes waiting progress to the sender
// beforehand, and added lets a held resolver go once a block is out. After finish, or when start
// found no memory, such calls answer 0.
constexpr const char* kModule = "scan_session.cpp";
}  // namespace

ScanSession::~ScanSession() {
    // finish comes first because its last publish still reads the accumulator.
    finish();
    free_accumulator(temp_);
}

bool ScanSession::start(const Options& options) {
    temp_ = create_accumulator();
    if (temp_ == nullptr) {
        QV_LOG(QV_LOG_ALLOC, 1, kModule, "no memory for the scan of the partition at %" PRIu64,
               inst_->partition != nullptr ? inst_->partition->start : 0);
        // Keeps the destructor's finish from working on a sender that was never set up.
        finished_ = true;
        return false;
    }
    init_sender(&sender_, inst_, request_);
    sender_started_ = true;
    sender_.progress_mode = options.progress_mode;
    sender_.total = options.progress_total;
    if (options.skip_existing) {
        qv_lock_enter(&inst_->tree_lock);
        // The sender takes the block after its position, so starting at the current tail announces
        // only later blocks. An empty tree leaves the position null, which means the head.
        if (inst_->tree_head->next != inst_->tree_head) sender_.position = inst_->tree_head->prev;
        qv_lock_leave(&inst_->tree_lock);
    }
    if (options.root_id) add_root(*options.root_id);
    if (options.resolver) {
        resolver_ = start_parent_resolver(inst_, request_, options.filter);
        if (resolver_ == nullptr) {
            QV_LOG(QV_LOG_NOT_STARTED, 2, kModule,
                   "the parent resolver could not be started; entries of folders found later stay unfiled");
        } else if (options.resolver_waits_for_first_block) {
            qv_lock_enter(&resolver_->context->l_lock);
            // Held from here until added sees a 2. A root published above does not count, as the
            // hold begins after it.
            resolver_held_ = true;
        }
    }
    return true;
}

int ScanSession::added(int result) {
    if (result == 2 && resolver_held_) {
        qv_lock_leave(&resolver_->context->l_lock);
        resolver_held_ = false;
    }
    return result;
}

// The notification thread reads `pending` without a lock: it is handed over
// only while no such thread runs, right before a call that may start one.
void ScanSession::hand_pending() {
    if (pending_ == 0) return;
    qv_event_wait(&sender_.lock->sender_done);
    sender_.pending += pending_;
    pending_ = 0;
}

int ScanSession::add(const qv_scan_file_info& entry, const void* name, const qv_block_info* runs) {
    if (temp_ == nullptr || finished_) return 0;
    // Looks ahead to the builder's own test: with a limit of 1000, 900 waiting and a record of
    // 150, this add will publish. The entry's record_len must already be its packed length.
    if (temp_->total + entry.record_len >= QV_MAX_BUFFER) hand_pending();
    return added(add_to_tree(inst_, &entry, temp_, 0, sender_listener(&sender_), name, runs));
}

int ScanSession::add_root(uint64_t id) {
    if (temp_ == nullptr || finished_) return 0;
    qv_scan_file_info root = {};
    set_root_entry(&root);
    root.file_id = id;
    hand_pending();
    return added(add_to_tree(inst_, &root, temp_, 1, sender_listener(&sender_), ".", nullptr));
}

int ScanSession::publish() {
    if (temp_ == nullptr || finished_) return 0;
    hand_pending();
    return added(add_to_tree(inst_, nullptr, temp_, 1, sender_listener(&sender_), nullptr, nullptr));
}

void ScanSession::finish() {
    if (finished_) return;
    finished_ = true;
    if (sender_.progress_mode != 0) {
        // The rest of the pending progress is reported as the last blocks go.
        qv_event_wait(&sender_.lock->sender_done);
        sender_.progress_mode = 2;
    }
    hand_pending();
    added(add_to_tree(inst_, nullptr, temp_, 1, sender_listener(&sender_), nullptr, nullptr));
    // If the scan never published a block, the hold is still in place and must end before the
    // resolver is waited for.
    if (resolver_held_) {
        qv_lock_leave(&resolver_->context->l_lock);
        resolver_held_ = false;
    }
    // This waits for the notification thread and destroys its locks, so no block may be published
    // through the sender afterwards.
    if (sender_started_) finish_sender(&sender_);
    if (resolver_ != nullptr) finish_parent_resolver(resolver_);
    resolver_ = nullptr;
}
