/* File-system instances: what a plug-in keeps for each partition it serves,
 * the found-file handles, and the request a scan or restore runs with. */
#pragma once

#include "corehub.h"
#include "qv_abi.h"
#include "qv_lock.h"
#include "scantree.h"

#ifdef __cplusplus
extern "C" {
#endif

struct sys_table;
struct scan_control;
struct qv_file_system_init_info;

#define QV_HANDLE_NONE 0xFFFF
#define QV_INSTANCE_SLOTS 8
#define QV_FILE_HANDLES 32

/* The request record of scans, restores and other operations. The GUI uses
 * mode 7 for a quick scan, 16 for a deep scan, 0 for a scan-state load. */
#define QV_SCAN_PATH_BYTES 267
typedef struct scan_request {
    uint32_t mode; /* option bits read by the plug-ins' entry filter */
    uint32_t reserved0;
    uint64_t total; /* units of work, kept by the plug-in */
    uint64_t done;
    struct scan_control* control;
    uintptr_t user; /* copied into every notice */
    qv_ui_callback notify;
    uint8_t path_length;
    char path[QV_SCAN_PATH_BYTES]; /* folder to scan ("/"), or the scan-state file */
    uint64_t target_id;            /* folder whose contents are announced */
    char* path_pointer;            /* loads only */
    uint32_t reserved1;
    uint64_t key; /* loads only: the partition key of the saved result */
} scan_request;

/* Option bits of scan_request.mode (the entry filter). */
#define QV_MODE_FILES 0x01
#define QV_MODE_FOLDERS 0x02
#define QV_MODE_DELETED 0x04
#define QV_MODE_LIVE 0x08
#define QV_MODE_EVERYTHING 0x10

/* Found-file operations of an instance; handles are 16-bit:
 * instance index << 8 | slot. */
typedef struct qv_found_file_ops {
    struct qv_file_system_init_info* (*create)(par_info* par, qv_scan_file_info* entry, uint16_t* handle);
    uint32_t (*seek)(uint16_t handle, uint64_t offset);
    uint32_t (*read)(uint16_t handle, void* buffer, uint32_t size, uint64_t offset); /* offset 0: continue */
    uint32_t (*write)(uint16_t handle, const void* buffer, uint32_t size, uint64_t offset);
    void (*close)(uint16_t handle);
} qv_found_file_ops;

/* qv_file_handle_slot.state: low nibble df_urs (1 while a read runs), high
 * nibble 1 when the slot owns its entry (a rebuilt copy, freed at close). */
#define QV_SLOT_READING 0x01
#define QV_SLOT_OWNS_ENTRY 0x10

typedef struct qv_file_handle_slot {
    uint8_t state;
    uint8_t reserved0[7];
    uint64_t position;
    uint32_t fs_type;
    qv_scan_file_info* entry; /* 0: slot free */
    uint8_t reserved1[8];
} qv_file_handle_slot;

/* A time stamp as the instance's time function decodes it; all zero = none. */
typedef struct qv_entry_time {
    uint16_t year;
    uint8_t month, day, hour, minute, second;
    uint8_t reserved;
    uint16_t sub_second;
} qv_entry_time;

typedef void (*qv_time_function)(const qv_scan_file_info* entry, qv_entry_time* out);
typedef int (*qv_parent_filter)(qv_scan_file_info* entry, void* find_context);

/* A free (or used) run of allocation units. */
typedef struct qv_bit_run {
    struct qv_bit_run* next;
    uint32_t count;
    uint64_t start;
} qv_bit_run;

/* Where a decoder of an allocation map reports what it read, in ascending
 * unit order: free units, and used (or unreadable) ones, which end the
 * free run that is open. */
typedef struct qv_run_sink {
    void* context;
    void (*add_free)(void* context, uint64_t first_unit, uint64_t unit_count);
    void (*add_used)(void* context);
} qv_run_sink;

/* What the volume framework needs to know of the file system an instance
 * serves; the plug-in fills it when it mounts the instance, so the
 * framework itself knows no file system. Units are allocation units of
 * (1 << unit_shift) bytes. */
typedef struct qv_volume_hooks {
    uint64_t root_id;      /* the id of the root folder's entry */
    uint64_t first_unit;   /* number of the first allocation unit (FAT clusters start at 2) */
    uint64_t units_offset; /* byte offset of that unit from the start of the partition */
    uint64_t unit_limit;   /* units the allocation map can describe at all; 0 = no limit */
    /* Reads the allocation map for units first_unit .. first_unit +
     * unit_count - 1 into sink; null when the file system keeps none. */
    void (*decode_allocation)(struct qv_file_system_init_info* inst, uint64_t first_unit, uint64_t unit_count,
                              const qv_run_sink* sink);
} qv_volume_hooks;

/* The per-partition instance of a plug-in: the common part every plug-in
 * shares; the plug-in's own tail follows in the same allocation. */
typedef struct qv_file_system_init_info {
    struct sys_table* sys_func;
    filesys* methods; /* first word: the type code; slot 10 releases */
    par_info* partition;
    qv_scan_info_block* tree_head;
    qv_scan_file_info* root;
    /* folder index: flat array of dir_max_id pointers, or hashed buckets */
    void* dir_primary;
    void* dir_first_chunks;
    uint32_t dir_form; /* 0 flat, 1 hashed */
    uint64_t dir_max_id;
    qv_lock tree_lock; /* guards the block list */
    qv_time_function time_function;
    qv_parent_filter parent_filter;
    /* allocation bitmap */
    qv_thread_handle bitmap_thread;
    uint8_t bitmap_joined;
    qv_lock bitmap_lock;
    qv_bit_run* bitmap_list;
    qv_bit_run* bitmap_middle;
    qv_event bitmap_built; /* set when the builder thread has finished */
    qv_found_file_ops ops;
    qv_file_handle_slot handles[QV_FILE_HANDLES];
    uint32_t unit_shift;
    uint32_t lost_counter;
    uint32_t block_size; /* bytes per allocation unit */
    uint32_t plugin_words[2];
    uint64_t largest_id;
    void* framework_state; /* the framework's own bookkeeping of the tree (wake-ups of its threads) */
    qv_volume_hooks hooks; /* filled by the plug-in at mount */
} qv_file_system_init_info;

#ifdef __cplusplus
}
#endif
