// The notification thread: announces the entries of newly published blocks
// to the scan's callback, and reports progress per block when asked to. It
// keeps its place between runs, so each entry is announced once where
// possible and a large scan stays linear.
#include <algorithm>
#include <cstring>

#include "ui_sender.h"

namespace {

constexpr uint64_t kPendingPerBlock = 0x50000;

bool qualifies(const qv_scan_file_info* entry, uint64_t target_id, bool target_is_root) {
    return target_is_root || entry->parent_id == target_id || entry->parent_id == QV_ID_UNKNOWN;
}

qv_scan_file_info* first_file(const qv_scan_info_block* block) {
    qv_scan_file_info* at = block->first;
    while (at != nullptr && qv_entry_is_folder(at)) at = at->next;
    return at;
}

void report_progress(qv_ui_sender* sender) {
    if (sender->progress_mode == 2 && sender->pending != 0) {
        uint64_t drained = std::min(sender->pending, kPendingPerBlock);
        sender->pending -= drained;
        sender->done_bytes += drained;
    }
    uint64_t done = sender->done_bytes;
    if (sender->total != 0 && done >= sender->total) done = sender->total - 1;
    send_notice(sender->request, QV_NOTICE_PROGRESS << 4, sender->total, done, nullptr);
}

void announce_block(qv_ui_sender* sender, qv_scan_info_block* block) {
    sender->done_bytes += block->total_bytes;
    if (sender->progress_mode != 0) report_progress(sender);
    // A block of several folders and nothing else is not announced entry by entry.
    if (block->node_count == block->dir_count && block->node_count != 1) return;
    qv_scan_file_info* start = first_file(block);
    if (start == nullptr && block->node_count == 1) start = block->first;
    const uint64_t target = sender->request ? sender->request->target_id : tree_root_id(sender->inst);
    const bool target_is_root = is_root_target(sender->inst, target);
    for (qv_scan_file_info* entry = start; entry != nullptr; entry = entry->next) {
        if (!qualifies(entry, target, target_is_root)) continue;
        qv_entry_set_flags(entry, QV_FLAG_DELIVERED);
        send_notice(sender->request, QV_NOTICE_FOUND << 4, 0, 0, entry);
    }
}

void final_progress(qv_ui_sender* sender) {
    if (sender->progress_mode == 0 || sender->pending == 0) return;
    uint64_t done = sender->done_bytes + sender->pending;
    sender->done_bytes = done;
    sender->pending = 0;
    if (sender->total != 0 && done >= sender->total) done = sender->total - 1;
    send_notice(sender->request, QV_NOTICE_PROGRESS << 4, sender->total, done, nullptr);
}

// The block after the last one announced, or null when there is none yet.
// Called with the tree lock held.
qv_scan_info_block* next_block_locked(qv_ui_sender* sender) {
    qv_scan_info_block* head = sender->inst->tree_head;
    if (head == nullptr) return nullptr;
    if (sender->position == nullptr) sender->position = head;
    qv_scan_info_block* next = sender->position->next;
    return next == nullptr || next == head ? nullptr : next;
}

// With nothing left to announce, the thread marks itself ended under the
// same lock the builder publishes under. A block published after its last
// look saw it still running and started no thread, so that block is taken
// here instead of being left unannounced.
qv_scan_info_block* next_or_end(qv_ui_sender* sender) {
    qv_file_system_init_info* inst = sender->inst;
    qv_lock_enter(&inst->tree_lock);
    qv_scan_info_block* next = next_block_locked(sender);
    qv_lock_leave(&inst->tree_lock);
    if (next != nullptr) return next;
    final_progress(sender);
    qv_lock_enter(&inst->tree_lock);
    next = next_block_locked(sender);
    if (next == nullptr) sender->lock->sender = 0;
    qv_lock_leave(&inst->tree_lock);
    return next;
}

uint32_t sender_thread(void* raw) {
    auto* sender = static_cast<qv_ui_sender*>(raw);
    qv_file_system_init_info* inst = sender->inst;
    for (;;) {
        if (sender->request != nullptr && qv_is_exit_scan(sender->request->control)) {
            qv_lock_enter(&inst->tree_lock);
            sender->lock->sender = 0;
            qv_lock_leave(&inst->tree_lock);
            break;
        }
        qv_scan_info_block* next = next_or_end(sender);
        if (next == nullptr) break;
        sender->position = next;
        announce_block(sender, next);
        if (TreeSignal* signal = tree_signal(inst)) signal->notify();
    }
    // Set last: a waiter may release the instance and the sender as soon as
    // it sees the event, so nothing of theirs is touched after it.
    qv_event_set(&sender->lock->sender_done);
    return 0;
}

}  // namespace

void send_notice(scan_request* request, uint8_t code, uint64_t total, uint64_t done, void* object) {
    if (request == nullptr || request->notify == nullptr) return;
    qv_info_to_ui info = {};
    info.code = code;
    info.total = total;
    info.done = done;
    info.user = request->user;
    info.object = object;
    request->notify(&info);
}

void init_double_lock(qv_double_lock* lock) {
    std::memset(lock, 0, sizeof *lock);
    qv_create_lock(&lock->a);
    qv_create_lock(&lock->b);
    qv_create_lock(&lock->guard);
    qv_lock_enter(&lock->a);
    lock->lock_number = 1;
    qv_event_init(&lock->sender_done);
    qv_event_set(&lock->sender_done);  // no notification thread yet
}

void unlock_double(qv_double_lock* lock) {
    if (lock->lock_number == 1) qv_lock_leave(&lock->a);
    if (lock->lock_number == 2) qv_lock_leave(&lock->b);
    lock->lock_number = 0;
}

void init_sender(qv_ui_sender* sender, qv_file_system_init_info* inst, scan_request* request) {
    std::memset(static_cast<void*>(sender), 0, sizeof *sender);
    sender->inst = inst;
    sender->request = request;
    sender->lock = &sender->embedded;
    init_double_lock(sender->lock);
}

void start_sender_locked(qv_ui_sender* sender) {
    qv_double_lock* lock = sender->lock;
    if (lock == nullptr || lock->sender != 0) return;
    // A thread that has just marked itself ended may not have set its event
    // yet; it needs no lock for that, so waiting here is short. Resetting
    // first would let its late set release a waiter while the new thread runs.
    qv_event_wait(&lock->sender_done);
    lock->sender = 1;  // marks the thread as running before it starts
    qv_event_reset(&lock->sender_done);
    qv_thread_handle handle = 0;
    if (qv_start_thread(&handle, sender_thread, sender) == 0) {
        lock->sender = 0;
        qv_event_set(&lock->sender_done);
        return;
    }
    if (lock->sender != 0) lock->sender = handle != 0 ? handle : 1;
}

void finish_sender(qv_ui_sender* sender) {
    qv_double_lock* lock = sender->lock;
    if (lock == nullptr) return;
    unlock_double(lock);
    qv_event_wait(&lock->sender_done);
    qv_lock_delete(&lock->a);
    qv_lock_delete(&lock->b);
    qv_lock_delete(&lock->guard);
    qv_event_destroy(&lock->sender_done);
}

BlockListener sender_listener(qv_ui_sender* sender) {
    return BlockListener{[](void* context) { start_sender_locked(static_cast<qv_ui_sender*>(context)); }, sender};
}
