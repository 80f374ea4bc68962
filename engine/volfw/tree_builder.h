// The scan tree builder: found entries are packed into an accumulator and
// published as blocks of the instance's list, folders first; the folder
// index and the wake-ups of the threads that read the list.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "corehub.h"
#include "filesys.h"
#include "logsetup.h"
#include "scantree.h"

inline constexpr const char* kTreeModule = "scan_file_info.cpp";

// The id of the instance's root folder: its root entry's id once the tree
// has one, else the id its plug-in gives the root.
inline uint64_t tree_root_id(const qv_file_system_init_info* inst) {
    if (inst == nullptr) return 0;
    const qv_scan_file_info* root = __atomic_load_n(&inst->root, __ATOMIC_ACQUIRE);
    return root != nullptr ? root->file_id : inst->hooks.root_id;
}

// True when a request's target folder is the tree's root.
inline bool is_root_target(const qv_file_system_init_info* inst, uint64_t target_id) {
    return inst != nullptr && (target_id == inst->hooks.root_id || target_id == tree_root_id(inst));
}

// The builder's accumulator: records packed as they will stand in a block.
struct qv_scan_info_temp {
    uint64_t total;      // packed bytes
    uint64_t dir_bytes;  // packed bytes of folders
    uint64_t max_dir_id;
    uint64_t min_dir_id;
    uint32_t dir_count;
    uint16_t node_count;
    uint8_t* last;  // last record
    size_t used;    // bytes of the record area in use
    size_t capacity;
    uint8_t* area;
};

// Wake-ups between the builder, the notification thread and the parent
// resolver: a counter that waiters watch for a change.
struct TreeSignal {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t generation = 0;
    void notify();
    uint64_t current();
    // Waits until the generation differs from `seen` or `milliseconds` pass.
    void wait_change(uint64_t seen, int milliseconds);
};

// The framework's state kept per instance (qv_file_system_init_info::framework_state).
TreeSignal* tree_signal(qv_file_system_init_info* inst);

qv_scan_info_temp* create_accumulator();
void free_accumulator(qv_scan_info_temp* temp);
// Sets up an empty block list on the instance (the list head) and the
// framework's own state; free_framework_state releases the latter.
bool create_tree_head(qv_file_system_init_info* inst);
void free_framework_state(qv_file_system_init_info* inst);

// Told each time a block joins the instance's list, with the tree lock held
// (the notification sender starts its thread from here).
struct BlockListener {
    void (*published_locked)(void* context) = nullptr;
    void* context = nullptr;
};

// Adds a copy of `entry` (its name and `runs` after it) to the
// accumulator and publishes the accumulator as a block of the instance's
// list when it is full, or at once with `force` (entry may then be null).
// 0 on failure, 1 when the entry was only accumulated, 2 when a block was
// published.
int add_to_tree(qv_file_system_init_info* inst, const qv_scan_file_info* entry, qv_scan_info_temp* temp, int force,
                BlockListener listener, const void* name, const qv_block_info* runs);
void link_into_folder(qv_scan_file_info* entry);
// A copy of `entry` (qv_malloc) with `count` runs after its name and the
// runs-complete flag set: what a found-file handle owns once a plug-in has
// completed an entry's runs. Null when the runs do not fit or memory ran out.
qv_scan_file_info* copy_entry_with_runs(const qv_scan_file_info* entry, const qv_block_info* runs, size_t count);
void set_root_entry(qv_scan_file_info* entry);
int next_folder_to_visit(qv_file_system_init_info* inst, qv_scan_info_block** block, qv_scan_file_info** entry);
bool entry_passes_filter(uint32_t type, uint32_t mode);
void free_tree(qv_file_system_init_info* inst);

bool create_folder_index(qv_file_system_init_info* inst, uint64_t max_id);
void add_to_folder_index(qv_file_system_init_info* inst, qv_scan_file_info* folder);
qv_scan_file_info* find_in_folder_index(qv_file_system_init_info* inst, uint64_t id);
void free_folder_index(qv_file_system_init_info* inst);
int find_parent(qv_file_system_init_info* inst, qv_scan_file_info* entry);
