// The notification sender: a thread that announces the entries of newly
// published blocks to a scan's callback, and the notices themselves.
#pragma once

#include <cstdint>

#include "operations.h"
#include "tree_builder.h"

// Hand-over between a scanning thread and its notification thread.
struct qv_double_lock {
    qv_lock a, b, guard;
    uint8_t lock_number;  // 0 none held, 1 A held, 2 B held
    uint8_t pausing;
    qv_thread_handle sender;  // running notification thread, 0 = none
    qv_event sender_done;     // set while no notification thread runs
};

// What the notification thread works with. It keeps its place in the block
// list between runs, so each entry is announced once where possible.
struct qv_ui_sender {
    qv_file_system_init_info* inst;
    scan_request* request;
    qv_double_lock* lock;
    uint32_t progress_mode;  // 0 the plug-in reports progress, 1 per block, 2 also drain pending
    uint64_t pending;
    uint64_t total;
    qv_double_lock embedded;
    qv_scan_info_block* position;  // last block announced (the list head at first)
    uint64_t done_bytes;           // packed bytes of the blocks announced so far
};

void init_double_lock(qv_double_lock* lock);
void unlock_double(qv_double_lock* lock);
// Sets up a sender for a scan of `inst` reporting to `request`.
void init_sender(qv_ui_sender* sender, qv_file_system_init_info* inst, scan_request* request);
// Starts the notification thread unless one runs (call with the tree lock held).
void start_sender_locked(qv_ui_sender* sender);
// Waits until no notification thread runs for this sender, then releases
// the double lock's locks.
void finish_sender(qv_ui_sender* sender);
void send_notice(scan_request* request, uint8_t code, uint64_t total, uint64_t done, void* object);
// The listener that starts the sender's thread when a block is published.
BlockListener sender_listener(qv_ui_sender* sender);
