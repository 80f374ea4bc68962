// The volume framework compiled into every file-system plug-in: the
// scan-file tree builder and its threads, the folder index, file-system
// instances and found-file handles.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "corehub.h"
#include "filesys.h"
#include "logsetup.h"
#include "operations.h"
#include "scantree.h"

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

inline constexpr const char* kTreeModule = "scan_file_info.cpp";
inline constexpr const char* kFilesysModule = "filesys.cpp";

// Hand-over between a scanning thread and its notification thread.
struct qv_double_lock {
    qv_lock a, b, guard;
    uint8_t lock_number; // 0 none held, 1 A held, 2 B held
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
    uint32_t progress_mode; // 0 the plug-in reports progress, 1 per block, 2 also drain pending
    uint64_t pending;
    uint64_t total;
    qv_double_lock embedded;
    qv_scan_info_block* position; // last block announced (the list head at first)
    uint64_t done_bytes;          // packed bytes of the blocks announced so far
};

// The builder's accumulator: records packed as they will stand in a block.
struct qv_scan_info_temp {
    uint64_t total;     // packed bytes
    uint64_t dir_bytes; // packed bytes of folders
    uint64_t max_dir_id;
    uint64_t min_dir_id;
    uint32_t dir_count;
    uint16_t node_count;
    uint8_t* last; // last record
    size_t used;   // bytes of the record area in use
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

// ---- Tree building (scan_file_info.cpp) --------------------------------

qv_scan_info_temp* create_accumulator();
void free_accumulator(qv_scan_info_temp* temp);
// Sets up an empty block list on the instance (the list head) and the
// framework's own state; free_framework_state releases the latter.
bool create_tree_head(qv_file_system_init_info* inst);
void free_framework_state(qv_file_system_init_info* inst);

int add_to_tree(qv_file_system_init_info* inst, const qv_scan_file_info* entry,
                                 qv_scan_info_temp* temp, int force, qv_ui_sender* sender, const void* name,
                                 const qv_block_info* runs);
void link_into_folder(qv_scan_file_info* entry);
// A copy of `entry` (qv_malloc) with `count` runs after its name and the
// runs-complete flag set: what a found-file handle owns once a plug-in has
// completed an entry's runs. Null when the runs do not fit or memory ran out.
qv_scan_file_info* copy_entry_with_runs(const qv_scan_file_info* entry, const qv_block_info* runs, size_t count);
void set_root_entry(qv_scan_file_info* entry);
int next_folder_to_visit(qv_file_system_init_info* inst, qv_scan_info_block** block, qv_scan_file_info** entry);
bool entry_passes_filter(uint32_t type, uint32_t mode);
void free_tree(qv_file_system_init_info* inst);

// ---- Folder index (dir_index.cpp) ---------------------------------------

bool create_folder_index(qv_file_system_init_info* inst, uint64_t max_id);
void add_to_folder_index(qv_file_system_init_info* inst, qv_scan_file_info* folder);
qv_scan_file_info* find_in_folder_index(qv_file_system_init_info* inst, uint64_t id);
void free_folder_index(qv_file_system_init_info* inst);
int find_parent(qv_file_system_init_info* inst, qv_scan_file_info* entry);

// ---- Notification thread (ui_sender.cpp) --------------------------------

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

// ---- File-system instances and found-file handles (filesys.cpp) ----------

qv_file_system_init_info* qv_get_file_system_init_info(par_info* par);
// The partition check's common first step: the first candidate extent whose
// volume passes `test` (device, byte offset, type found), with its byte
// start and length; null when none does. Extents whose byte offsets would
// overflow are skipped. Without the device table or the system interface
// nothing is tested and the lack is logged under module and function.
using volume_test_function = int (*)(uint8_t dev, uint64_t offset, uint32_t* type);
const qv_check_extent* first_volume_extent(const qv_check_work* work, volume_test_function test, uint32_t* type,
                                              uint64_t* start, uint64_t* length, const char* module,
                                              const char* function);
int instance_index(const qv_file_system_init_info* inst);
// The instance of a partition, created in the first free slot of the
// module's table when there is none (record_size: common part + the
// plug-in's tail); null when all eight are in use.
qv_file_system_init_info* create_instance(par_info* par, filesys* methods, size_t record_size);
int fill_volume_info(par_info* par);
int read_system_data(uint8_t dev, uint64_t offset, void* buffer, uint32_t size);
qv_file_system_init_info* qv_create_df(par_info* par, qv_scan_file_info* entry, uint16_t* handle);
uint32_t qv_read_df(uint16_t handle, void* buffer, uint32_t size, uint64_t offset);
void qv_close_df(uint16_t handle);
// The slot of a found-file handle; null when its instance or slot does not exist.
qv_file_handle_slot* handle_slot(uint16_t handle);
void free_handle_slot(qv_file_handle_slot* slot);
void free_instance_common(qv_file_system_init_info* inst);
int utf8_to_utf16_buffer(const char* text, uint16_t** buffer, uint32_t length);

// ---- Parent resolver (parent_resolver.cpp) -------------------------------

// The context of a parent resolver thread. The thread frees it when it ends.
struct ResolverContext {
    uint32_t state;  // 0 scanning, 1 scan finished, 2 final pass
    qv_lock l_lock;
    qv_file_system_init_info* file_systeminfo;
    qv_parent_filter filter;  // (entry, context) -> 0 attach, 1 wait, 2 lost; may be null
    scan_request* request;
    qv_event* done;  // set by the thread as it ends (owned by the starter)
};

// Thread body: places entries whose parent is unknown, into lost folders
// when their folder never turns up.
uint32_t resolve_parents_thread(void* context);

// What a scan keeps of the resolver it started.
struct qv_parent_resolver {
    ResolverContext* context;
    qv_event done;
};

// Starts a resolver for the instance; null when it could not be started.
qv_parent_resolver* start_parent_resolver(qv_file_system_init_info* inst, scan_request* request,
                                             qv_parent_filter filter);
// Tells the resolver that the scan has finished, waits for its final pass
// and frees what the scan kept.
void finish_parent_resolver(qv_parent_resolver* resolver);

// ---- Restoring a saved scan (restore.cpp) ----------------------------------

// Recovery method 4: rebuilds the instance's tree (init_data, a
// qv_file_system_init_info*) from the blocks a scan-state file holds for one
// partition (request, a scan_request*: path/path_length name the file, key
// is the partition's start offset). A damaged or foreign file is logged and
// restores nothing; the request always gets the finished notice.
int qv_backup_recovery_file(void* init_data, void* request);
