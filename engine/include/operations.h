/* Scan control, operation requests and the two tables the hub hands to the
 * user interface: the file interface (reading and arranging the scan tree)
 * and the partition interface (disks, partitions, starting operations). */
#pragma once

#include "corehub.h"
#include "filesys.h"
#include "qv_lock.h"
#include "scantree.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Scan control ------------------------------------------------------ */

#define QV_SCAN_RUNNING 2
#define QV_SCAN_PAUSED 1
#define QV_SCAN_STOPPED 4

typedef struct qv_scan_state {
    qv_lock lock; /* held by the GUI thread while the scan is paused */
    uint32_t state;
} qv_scan_state;

typedef struct scan_control {
    uint32_t (*get_state)(struct scan_control* control);
    void (*qv_set_scan_stop)(struct scan_control* control);
    void (*qv_set_scan_paly)(struct scan_control* control); /* resume */
    void (*qv_set_scan_pause)(struct scan_control* control);
    int (*destroy)(struct scan_control* control);
    qv_scan_state* lock_info;
} scan_control;

/* ---- Operation requests ------------------------------------------------ */

/* The data of an operation request: what it works on, then the operation
 * record (a scan_request for scans, loads, resizes and moves). */
typedef struct qv_operation_data {
    uintptr_t target; /* par_info* for file-system operations, else the scheme number */
    void* body;       /* set to the operation record of the hub's copy */
} qv_operation_data;

typedef struct exandp_info {
    uint32_t class_tpye; /* index into function_class: 0 recovery, 1 partition operations */
    uint32_t method;
    uint32_t size; /* bytes of the whole request, this header included */
    void* data;    /* set by the hub to the copy's request data */
} exandp_info;

/* The request a scan or a scan-state load is started with. */
typedef struct qv_scan_operation {
    exandp_info header;
    qv_operation_data data;
    scan_request request;
} qv_scan_operation;

/* ---- Partition-operation planning -------------------------------------- */

/* The operation record of qv_parse_partition_operation (partition interface
 * slot 19): the wanted extent of the partition, its kind, file-system type
 * and block size. new_boff is the byte offset one past the new end. A
 * request on unallocated space creates a partition; new_kind
 * QV_PART_UNALLOCATED on a used partition deletes it; anything else moves
 * or resizes it. */
typedef struct qv_partition_operation {
    uint64_t new_loff; /* new start, bytes */
    uint64_t new_boff; /* new end (exclusive), bytes */
    uint32_t new_kind;
    uint32_t file_system;
    uint32_t new_blk; /* block size of a new file system, bytes */
} qv_partition_operation;

/* Partition-table methods (function_class[1], proc_function row 1) */
#define QV_PLAN_CREATE 4
#define QV_PLAN_DELETE 5
#define QV_PLAN_MOVE_RESIZE 6

/* The operation record the hub hands to function_class[1] when it plans a
 * step: the entry operated on (in the disk's current list) and the request.
 * The module builds a new list (a qv_malloc'd sentinel `partition` whose
 * entries are qv_malloc'd; entries standing for unchanged partitions are
 * copies with is_copy and origin), sets `current_head` of its entries to
 * that sentinel, and answers through `result` the new list's entry that
 * stands for the operated partition. The hub then owns the new list. */
typedef struct qv_partition_request {
    partition* source;
    partition* result; /* set by the module; 0 = nothing planned */
    qv_partition_operation operation;
} qv_partition_request;

/* Flag bytes of qv_get_patition_func_invalid (slot 17); out holds at least
 * QV_FUNC_FLAG_BYTES bytes, 1 = allowed. Kind 1 (partition operations):
 * [0] create on this gap, [1] delete, [2] grow into a neighbouring gap,
 * [3] resize or move the file system. Kind 3 (recovery): [4] the file system
 * can be read through its metadata (not the carving type 1). */
#define QV_FUNC_KIND_PARTITION 1
#define QV_FUNC_KIND_RECOVERY 3
#define QV_FUNC_FLAG_BYTES 8

/* ---- File interface ---------------------------------------------------- */

/* qv_get_scan_info_path writes at most this many bytes (the caller's
 * buffer must hold them); a deeper path is refused. */
#define QV_UI_PATH_BYTES 4096
/* qv_get_scan_info_name_exp writes at most this many bytes. */
#define QV_UI_NAME_BYTES 280

typedef struct ui_file_interface ui_file_interface;
struct ui_file_interface {
    qv_scan_info_block* view2_folders;
    qv_scan_info_block* view1_folders;
    void* current_par;   /* par_info*; points to itself while unset */
    void* time_function; /* qv_time_function; points to itself while unset */
    int (*qv_set_filesys_info)(ui_file_interface* self, par_info* par);                                /* 0 */
    uint64_t (*qv_get_scan_info_id)(qv_scan_file_info* node);                                          /* 1 */
    void (*get_time)(ui_file_interface* self, qv_scan_file_info* node, qv_entry_time* out);            /* 2 */
    uint64_t (*qv_get_scan_info_size)(qv_scan_file_info* node);                                        /* 3 */
    int (*qv_get_scan_info_path)(qv_scan_file_info* node, char* buffer, uint32_t* length);             /* 4 */
    int (*qv_get_scan_info_name)(qv_scan_file_info* node, char* buffer, uint32_t* length);             /* 5 */
    int (*qv_get_scan_info_name_exp)(qv_scan_file_info* node, char* buffer, uint32_t* length);         /* 6 */
    uint32_t (*qv_get_scan_info_type)(qv_scan_file_info* node);                                        /* 7 */
    uint32_t (*qv_get_scan_info_war)(qv_scan_file_info* node);                                         /* 8 */
    uint32_t (*qv_get_scan_info_name_space_type)(qv_scan_file_info* node);                             /* 9 */
    qv_scan_file_info* (*find_virtual_folder)(qv_scan_info_block* list, const char* name, int length); /* 10 */
    qv_scan_file_info* (*find_in_virtual_folder)(qv_scan_info_block* list, const char* folder,
                                                 const char* file);                                     /* 11 */
    qv_scan_file_info* (*qv_get_parent_scan_info)(qv_scan_file_info* node, int style);                  /* 12 */
    uint32_t (*qv_get_dir_files)(qv_scan_file_info* node);                                              /* 13 */
    uint64_t (*qv_get_dir_size)(qv_scan_file_info* node);                                               /* 14 */
    qv_scan_file_info* (*qv_get_boot_info)(ui_file_interface* self);                                    /* 15 */
    int (*qv_set_parent_scan_info)(qv_scan_file_info* parent, qv_scan_file_info* node, int style);      /* 16 */
    qv_scan_file_info* (*qv_create_dir_scan_info)(ui_file_interface* self, const char* name, int view); /* 17 */
    uint32_t (*qv_check_boot)(qv_scan_file_info* node);                                                 /* 18 */
    uintptr_t (*qv_get_dir_node)(qv_scan_file_info* node);                                              /* 19 */
    qv_scan_file_info* (*qv_get_dir_head)(qv_scan_file_info* node);                                     /* 20 */
    qv_scan_file_info* (*qv_get_dir_file_next)(qv_scan_file_info* node, int style);                     /* 21 */
    int (*qv_set_parent_node)(qv_scan_file_info* node, uintptr_t value);                                /* 22 */
    uint32_t (*get_mark_a)(qv_scan_file_info* node);                                                    /* 23 */
    void (*set_mark_a)(qv_scan_file_info* node);                                                        /* 24 */
    uint32_t (*get_ext_name)(qv_scan_file_info* node);                                                  /* 25 */
    void (*set_mark_b)(qv_scan_file_info* node);                                                        /* 26 */
    void (*qv_set_file_ui_use)(qv_scan_file_info* node, uint8_t on);                                    /* 27 */
    uint32_t (*get_file_ui_use)(qv_scan_file_info* node);                                               /* 28 */
    uint32_t (*qv_check_file_parent_complete)(qv_scan_file_info* node);                                 /* 29 */
};

/* ---- Partition interface ----------------------------------------------- */

typedef struct ui_partition_interface {
    partition* (*qv_get_disk_partition)(uint8_t dev);                                        /* 0 */
    partition* (*next_partition)(partition* entry);                                          /* 1 */
    int (*reserved2)(void);                                                                  /* 2: always 1 */
    uint32_t (*qv_get_disk_system_partition_tpye)(uint8_t dev);                              /* 3 */
    uint32_t (*qv_get_partition_system_tpye)(partition* entry);                              /* 4 */
    uint64_t (*start)(partition* entry);                                                     /* 5 */
    uint64_t (*length)(partition* entry);                                                    /* 6 */
    uint64_t (*free_space)(partition* entry);                                                /* 7 */
    uint32_t (*kind)(partition* entry);                                                      /* 8 */
    uint32_t (*ordinal)(partition* entry);                                                   /* 9 */
    const char* (*volume_name)(partition* entry);                                            /* 10 */
    const char* (*mounted_name)(partition* entry);                                           /* 11 */
    par_info* (*par_info_of)(partition* entry);                                              /* 12 */
    int (*qv_save_file_info)(const char* path, par_info* par);                               /* 13 */
    uint64_t (*qv_searching_for_match_partition)(const char* path, qv_ui_callback callback); /* 14 */
    qv_found_file_ops* (*qv_get_file_opera_t)(partition* entry);                             /* 15 */
    void (*set_mark)(partition* entry, uint8_t value);                                       /* 16 */
    int (*qv_get_patition_func_invalid)(partition* entry, int kind, char* out);              /* 17 */
    int (*qv_get_adjust_size)(partition* entry, uint64_t out[4]);                            /* 18 */
    partition* (*qv_parse_partition_operation)(partition* entry, void* operation);           /* 19 */
    int (*qv_step_back_partition_operation)(uint8_t dev);                                    /* 20 */
    int (*step_back_all)(uint8_t dev);                                                       /* 21 */
    int (*qv_apply_partition_operation)(uint32_t argument);                                  /* 22 */
    int (*start_operation)(uintptr_t reserved, exandp_info* request);                        /* 23: QV_START_* */
    int (*qv_set_current_patition)(partition* sentinel);                                     /* 24 */
    int (*reserved25)(void);                                                                 /* 25: always 0 */
    void (*qv_free_file_system_data)(par_info* par);                                         /* 26 */
} ui_partition_interface;

/* What start_operation (slot 23) answers: the operation's thread runs (its
   notices tell the rest), or nothing runs and no notice will come (the
   request was refused or no thread could be had; the log says why). */
#define QV_START_STARTED 0
#define QV_START_REFUSED (-1)

QV_EXPORT ui_partition_interface* qv_get_ui_partition_interface(void); /* 15 */
QV_EXPORT ui_file_interface* qv_get_ui_file_intertace(void);           /* 16 */
QV_EXPORT scan_control* qv_get_scan_control(void);                     /* 17 */
QV_EXPORT int qv_is_exit_scan(scan_control* control);                  /* 18 */
QV_EXPORT uint32_t solution_function_thread(void* request_copy);       /* 26 */

#ifdef __cplusplus
}
#endif
