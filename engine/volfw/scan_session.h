// One scan of an instance's tree, from start to end: the accumulator that
// packs found entries into blocks, the notification thread that announces
// them to the request's callback, and (when asked for) the parent resolver
// that files entries whose folder turns up later.
//
//   ScanSession session(inst, request);
//   if (!session.start(options)) ...;   // no memory: logged, nothing runs
//   session.add(entry, name, runs); ...
//   session.finish();                    // also after a stop: what was found stays
//
// finish() publishes what is left, waits for the notification thread and
// the resolver's final pass; the destructor finishes a session that was
// not finished. The scan sends its own progress and finished notices.
#pragma once

#include <cstdint>
#include <optional>

#include "parent_resolver.h"
#include "tree_builder.h"
#include "ui_sender.h"

class ScanSession {
public:
    struct Options {
        std::optional<uint64_t> root_id;    // add the tree's root entry with this id first
        bool resolver = false;              // start a parent resolver (after the root)
        qv_parent_filter filter = nullptr;  // the resolver's filter (may be null)
        bool resolver_waits_for_first_block = false;
        bool skip_existing = false;  // entries the tree already holds are not announced again
        uint32_t progress_mode = 0;  // 0 the scan reports progress, 1 the sender reports it per block
        uint64_t progress_total = 0;
    };

    ScanSession(qv_file_system_init_info* inst, scan_request* request) : inst_(inst), request_(request) {}
    ~ScanSession();
    ScanSession(const ScanSession&) = delete;
    ScanSession& operator=(const ScanSession&) = delete;

    bool start(const Options& options);
    // Adds an entry; the builder's answer (0 failed, 1 accumulated, 2 a block was published).
    int add(const qv_scan_file_info& entry, const void* name, const qv_block_info* runs = nullptr);
    // Adds the tree's root entry with id `id`, in a block of its own.
    int add_root(uint64_t id);
    // Publishes what the accumulator holds.
    int publish();
    // Progress of work that adds no entry, handed to the sender (progress mode 1).
    void add_pending_progress(uint64_t bytes) { pending_ += bytes; }
    void finish();

    // Bytes waiting in the accumulator.
    uint64_t accumulated() const { return temp_ != nullptr ? temp_->total : 0; }

private:
    int added(int result);
    void hand_pending();

    qv_file_system_init_info* inst_;
    scan_request* request_;
    qv_ui_sender sender_{};
    qv_scan_info_temp* temp_ = nullptr;
    qv_parent_resolver* resolver_ = nullptr;
    bool sender_started_ = false;
    bool resolver_held_ = false;
    bool finished_ = false;
    uint64_t pending_ = 0;
};
