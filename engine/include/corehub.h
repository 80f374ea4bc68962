/* The hub library (corehub.so): the engine's global ("gold") tables, the
 * records that cross library boundaries, start-up, memory calls and fault
 * attribution. Records keep the field order, names and non-pointer widths
 * of the original 32-bit layouts; pointers and handles are native width. */
#pragma once

#include "qv_abi.h"
#include "qv_lock.h"

#ifdef __cplusplus
extern "C" {
#endif

struct sys_interface;
struct qv_config_entry;
struct qv_file_system_init_info;
struct par_volume;

/* ---- Disks ------------------------------------------------------------ */

/* qv_dev_info.flags */
#define QV_DEV_OPENED 0x000F       /* low byte after a successful probe */
#define QV_DEV_NO_PARTSCAN 0x00F0  /* bits of the low byte: never partition-scan */
#define QV_DEV_CACHE_KEEP 0x0100   /* new cache blocks are never evicted */
#define QV_DEV_FORCED 0x0200       /* set by every direct write */
#define QV_DEV_FILL_ON_READ 0x0400 /* every read also fills the cache */

/* qv_dev_info.operate */
#define QV_OPERATE_DIRECT 0
#define QV_OPERATE_CACHED 1
#define QV_OPERATE_FILE 2
#define QV_OPERATE_WRITE_THROUGH 3

/* qv_dev_info.access */
#define QV_ACCESS_READ_WRITE 4
#define QV_ACCESS_READ 1
#define QV_ACCESS_WRITE 2

struct qv_cache_block;

typedef struct qv_dev_data {
    uint32_t dev_buf_size; /* bytes held in the device's cache */
    qv_lock lock;
    struct qv_cache_block* ring; /* anchor of the cache ring */
} qv_dev_data;

typedef struct qv_geometry {
    uint64_t cylinders;
    uint32_t tracks_per_cylinder;
    uint32_t sectors_per_track;
    uint32_t bytes_per_sector;
} qv_geometry;

/* One physical disk (or a disk image). */
typedef struct qv_dev_info {
    uint16_t flags;
    uint8_t number; /* 0..31, its index in l_dev */
    uint8_t reserved0;
    uint8_t state; /* 1 once the probe succeeded */
    char name[100];
    uint8_t reserved1[3];
    qv_handle handle;
    uint32_t operate;
    uint32_t access;
    uint32_t dev_type;
    qv_dev_data dev_data;
    uint32_t reserved2;
    uint32_t sector_size;
    qv_geometry geometry;
    uint64_t size; /* bytes; 0 = not usable */
} qv_dev_info;

/* ---- Volumes ---------------------------------------------------------- */

/* The part of a volume record that mirrors qv_dev_info from `state` on, so
 * a volume can stand in for a device. Plug-ins copy it into par_volume. */
typedef struct qv_mount_record {
    uint8_t state;
    char name[103];
    qv_handle handle; /* QV_INVALID_HANDLE when no mounted volume maps here */
    uint32_t operate;
    uint32_t access;
    uint8_t reserved[40];
} qv_mount_record;

typedef struct qv_disk_extent {
    uint32_t disk_number;
    uint32_t reserved;
    int64_t starting_offset; /* bytes */
    int64_t length;          /* bytes */
} qv_disk_extent;

typedef struct qv_volume_extents {
    uint32_t count;
    uint32_t reserved;
    qv_disk_extent extents[]; /* count entries */
} qv_volume_extents;

typedef struct volume_info {
    struct volume_info* next;
    struct volume_info* prev;
    qv_mount_record mount;
    /* copy of the volume's extent list, laid out as qv_volume_extents */
    uint32_t extent_count;
    uint32_t extent_reserved;
    qv_disk_extent extents[];
} volume_info;

/* ---- Partitions ------------------------------------------------------- */

/* par_info.kind */
#define QV_PART_UNALLOCATED 4
#define QV_PART_CONTAINER 3
#define QV_PART_LOGICAL 2
#define QV_PART_ORDINARY 1

/* The view of a partition that file-system plug-ins receive; always
 * embedded in a `partition`. */
typedef struct par_info {
    uint8_t valid;
    uint8_t ui_mark;
    uint8_t reserved0;
    uint8_t dev;
    uint8_t reserved1[4];
    uint32_t kind;
    uint64_t start;   /* byte offset on the device */
    uint64_t length;  /* bytes */
    uint64_t reserve; /* bytes kept by the partition-table module */
    void* link;
    struct par_volume* par_volume; /* 0 = file system not recognised */
} par_info;

typedef struct partition {
    struct partition* next;
    struct partition* prev;
    uint8_t reserved0[6];
    uint8_t is_copy;
    uint8_t step;
    uint8_t ordinal;
    uint8_t reserved1[3];
    struct partition* current_head;
    char text_a[128];
    char text_b[128];
    struct partition* oper;
    struct partition* prev_state;
    struct partition* origin;
    uint8_t dev;
    uint8_t reserved2[3];
    par_info par_info;
} partition;

#define QV_SCHEME_NONE 255

typedef struct qv_list_link {
    void* next;
    void* prev;
} qv_list_link;

/* The partition list of one disk. */
typedef struct disk_partition {
    uint8_t work;
    uint8_t dev;
    uint16_t reserved0;
    uint32_t reserved1;
    uint32_t scheme; /* recognising "partition_system" checker, 255 = none */
    qv_list_link* aux_head;
    partition* plan;
    partition* list;
    qv_list_link aux;
    uint8_t reserved2[57];
    partition sentinel;
} disk_partition;

/* File-system type codes (par_volume.file_system, filesys index). */
#define FILESYSTEM_NUKNOWN 0
#define QV_FS_RAW 1
#define QV_FS_FAT12 2
#define QV_FS_FAT16 3
#define QV_FS_FAT32 4
#define QV_FS_HFSPLUS 11
#define QV_FS_HFSX 12

/* Volume description of a claimed partition, allocated and owned by the
 * file-system plug-in that claimed it. Member records for volumes over
 * several extents follow in the same allocation. */
typedef struct par_volume {
    uint8_t valid;
    uint8_t reserved0[3];
    uint8_t member_count; /* extents minus 1 */
    uint8_t unit_shift;   /* log2 of the allocation unit in bytes */
    char name[100];       /* copy of the mount record's volume name */
    uint32_t table_words[2];
    uint32_t file_system; /* type code, FILESYSTEM_NUKNOWN when none */
    uint64_t total_size;
    uint64_t free_bytes;
    uint64_t free_bytes_copy;
    uint64_t data_offset;
    qv_mount_record mount;
    uint8_t boot_record[1024];
} par_volume;

/* ---- File-system checks ----------------------------------------------- */

/* What a partition-table module hands to a file-system checker: the
 * candidate extents of one partition (usually one) and two words of the
 * table entry that produced it. */
typedef struct qv_check_extent {
    uint8_t dev; /* device number */
    uint8_t reserved[7];
    uint64_t start_sector; /* in the device's sectors */
    uint64_t sector_count;
} qv_check_extent;

#define QV_CHECK_MAX_EXTENTS 8

typedef struct qv_check_work {
    uint32_t count; /* extents in use */
    uint32_t table_words[2];
    qv_check_extent extents[QV_CHECK_MAX_EXTENTS];
} qv_check_work;

/* A file-system checker of list_check_file_system: QV_CHECK_CLAIMED when it
 * claimed the partition (and filled par_info->par_volume), otherwise
 * QV_CHECK_NOT_CLAIMED (any non-zero value means the same). */
typedef int (*qv_fs_checker)(qv_check_work* work, par_info* par);
#define QV_CHECK_CLAIMED 0
#define QV_CHECK_NOT_CLAIMED 1

/* ---- Plug-in tables --------------------------------------------------- */

/* One file-system checker of list_check_file_system. */
typedef struct fs_check_node {
    struct fs_check_node* next;
    struct fs_check_node* prev;
    qv_fs_checker check;
    uint8_t key_length;
    const char* key; /* not NUL-terminated; owned by the configuration */
} fs_check_node;

typedef struct module_info {
    qv_module base;
    uint32_t size; /* bytes of the module file */
    char path[260];
} module_info;

struct scan_request;

/* 1 when the volume at byte `offset` of device `dev` is of the table's type. */
typedef int (*qv_volume_check)(uint8_t dev, uint64_t offset);
/* The plug-in's scan of a mounted instance (the quick scan). */
typedef int (*qv_scan_function)(struct qv_file_system_init_info* inst, struct scan_request* request);
/* A folder's raw contents (qv_malloc'd, freed by the caller); 0 on failure. */
typedef void* (*qv_folder_contents_function)(struct qv_file_system_init_info* inst, uint64_t first_unit);

/* A plug-in's static file-system table. */
typedef struct filesys {
    uintptr_t type;                                                   /* 0 */
    qv_volume_check check;                                            /* 1 */
    int (*mount)(par_info* par);                                      /* 2: QV_MOUNTED or QV_MOUNT_FAILED */
    struct qv_file_system_init_info* (*get_init_data)(par_info* par); /* 3 */
    qv_scan_function scan;                                            /* 4 */
    void* superblock;                                                 /* 5: unused */
    void* slot6;                                                      /* unused */
    qv_folder_contents_function folder_contents;                      /* 7 */
    void* slot8;                                                      /* unused */
    void* slot9;                                                      /* unused */
    void (*release)(struct qv_file_system_init_info* inst);           /* 10 */
    void* slot11_15[5];                                               /* unused */
} filesys;

/* What a plug-in's mount (slot 2) answers. */
#define QV_MOUNTED 1
#define QV_MOUNT_FAILED 0

/* A method table of proc_function: method(init data, request data). */
typedef int (*qv_method)(void* init_data, void* request);
typedef struct qv_method_table {
    qv_method method[16];
} qv_method_table;

#define QV_METHOD_QUICK_SCAN 0
#define QV_METHOD_DEEP_SCAN 3
#define QV_METHOD_RESTORE 4

/* A partition-program table of "pragram_partition_system" as slot 22 of the
 * partition interface uses it: build makes a program from a disk's current
 * list (0 = failure), run runs it with the caller's argument. */
typedef void* (*qv_program_build)(partition* list);
typedef int (*qv_program_run)(void* program, uint32_t argument);
typedef struct qv_program_table {
    qv_program_build build; /* 0 */
    qv_program_run run;     /* 1 */
} qv_program_table;

/* An operation ("solution") function: (request data, method) -> result. */
typedef int (*qv_solution_function)(void* request_data, uint32_t method);

/* Entry points named by the configuration. */
typedef filesys* (*qv_init_filesys_entry)(struct qv_config_entry* entry);
typedef qv_method_table* (*qv_scheme_entry)(void* proc_function);
typedef int (*qv_partition_checker)(disk_partition* head, uint8_t dev);
typedef qv_program_table* (*qv_program_entry)(struct qv_config_entry* entry);

#define QV_TABLE_SIZE 256
#define QV_CHECK_ROWS 256
#define QV_PROC_ROWS 6
#define QV_FUNCTION_CLASSES 32
#define QV_PROGRAM_TABLES 255

typedef qv_partition_checker check_part_array_t[QV_TABLE_SIZE];
typedef fs_check_node list_check_file_system_t[QV_CHECK_ROWS][QV_TABLE_SIZE];
typedef filesys* filesys_array_t[QV_TABLE_SIZE];
typedef qv_method_table* proc_function_t[QV_PROC_ROWS][QV_TABLE_SIZE];

/* proc_function rows */
#define QV_PROC_RECOVERY 0
#define QV_PROC_PARTITION 1
#define QV_PROC_RESIZE 2
#define QV_PROC_CREATE 3
#define QV_PROC_CLEAR 4
#define QV_PROC_MOVE 5

/* ---- Notices to the user interface ------------------------------------ */

#define QV_NOTICE_FOUND 0x0
#define QV_NOTICE_PROGRESS 0x1
#define QV_NOTICE_FAULT 0xE
#define QV_NOTICE_FINISHED 0xF

/* Details of a finished notice (its low 4 bits). */
#define QV_FINISHED_DONE 0x0
#define QV_FINISHED_ROOT_UNREADABLE 0x1 /* the volume's root folder could not be read: the tree is empty or partial */

/* The notice of a scan-state match (slot 14 of the partition interface):
   code 0x05, object the partition, done 1 when the file's checksum trailer
   was there and matched, 0 when the file has none (it was read unchecked). */
#define QV_NOTICE_STATE_MATCH 0x05

typedef struct qv_info_to_ui {
    uint8_t code; /* kind in the high 4 bits, detail in the low 4 */
    uint8_t reserved[7];
    uint64_t total;
    uint64_t done;
    uintptr_t user;
    void* object;
} qv_info_to_ui;

typedef void (*qv_ui_callback)(qv_info_to_ui* info);

/* What a fault guard hands to qv_exception_access_violation. */
typedef struct qv_exception_info {
    int signal_number;
    void* data_address;        /* the address the faulting access used */
    void* instruction_address; /* where the fault happened */
} qv_exception_info;

/* ---- Exports (ordinals kept as documentation) ------------------------- */

QV_EXPORT qv_dev_info** qv_get_gold_dev(void);                                                      /* 1 */
QV_EXPORT disk_partition** qv_get_gold_partiton(void);                                              /* 2 */
QV_EXPORT qv_partition_checker* qv_get_gold_check_part_array(void);                                 /* 3 */
QV_EXPORT struct sys_interface** qv_get_gold_sys_interface(void);                                   /* 4 */
QV_EXPORT list_check_file_system_t* qv_get_gold_list_check_file_system(void);                       /* 5 */
QV_EXPORT void qv_init_engine(void);                                                                /* 6 */
QV_EXPORT void qv_init_hd(void);                                                                    /* 7 */
QV_EXPORT qv_dev_info* qv_get_dev_info(uint32_t dev);                                               /* 8 */
QV_EXPORT void qv_init_partitions(void);                                                            /* 9 */
QV_EXPORT disk_partition* qv_get_partition_info(uint32_t dev);                                      /* 10 */
QV_EXPORT qv_mount_record* qv_get_volume_handle(const char* path);                                  /* 11 */
QV_EXPORT volume_info* qv_get_volumeinfo(void);                                                     /* 12 */
QV_EXPORT filesys_array_t* qv_get_gold_filesys(void);                                               /* 13 */
QV_EXPORT proc_function_t* qv_get_gold_proc_function(void);                                         /* 14 */
QV_EXPORT void* qv_malloc(uint32_t size);                                                           /* 19 */
QV_EXPORT void* qv_re_malloc(void* block, uint32_t size);                                           /* 20 */
QV_EXPORT void* qv_malloc_xxx(uint32_t size, const char* tag);                                      /* 21 */
QV_EXPORT void qv_free(void* block);                                                                /* 22 */
QV_EXPORT void qv_release_partition_info_list(partition* sentinel);                                 /* 23 */
QV_EXPORT void qv_release_partition_info(disk_partition* head);                                     /* 24 */
QV_EXPORT void qv_release_current_partition_operate(disk_partition* head);                          /* 25 */
QV_EXPORT int qv_exception_access_violation(qv_exception_info* info, const char* guard);            /* 27 */
QV_EXPORT void qv_matching_module_information(void* address, const char* guard);                    /* 28 */
QV_EXPORT qv_ui_callback qv_registered_exception_callback(qv_ui_callback callback, uintptr_t user); /* 29 */
QV_EXPORT extern uint32_t QV_MAX_BUFFER;                                                            /* 100 */

/* Attaches a disk image while the engine runs, after qv_init_engine (before
 * it, images are attached with qv_add_image of devio.h; this call then
 * refuses). The path must name a regular file or block device that opens
 * read-only. When that file is a listed device already (compared by
 * identity, not by path), its number is answered and nothing is attached.
 * Otherwise the image gets the next free device number after those listed,
 * is probed as start-up probes disks (opened read-only unless the engine
 * runs in write mode) and gets its partition list from the partition-table
 * and file-system checkers, exactly as a disk listed at start. Answers the
 * device number, or -1 (logged) when the path is unusable, the engine is
 * not started, all 32 numbers are taken or the probe fails (the number then
 * stays taken by an unusable device, as for a disk that fails at start; a
 * later attach of the same file probes it again). Attaches are serialised;
 * the records and partition lists of the other devices stay where they
 * are, untouched. */
QV_EXPORT int qv_attach_image(const char* path);

/* Tables of the hub that are internal on the original platform; exported
 * here so that diagnostics (fennick-cli) can show what start-up assembled. */
QV_EXPORT qv_solution_function* qv_get_solution_function(void); /* 32 entries */
QV_EXPORT qv_program_table** qv_get_pragram_function(void);     /* 255 entries */
QV_EXPORT module_info* qv_get_module_info(void);                /* 256 records */

/* A front end's narrowing of the file kinds the next deep scans look for,
 * for this program run only: comma-separated extensions ("jpg,docx"), or
 * null / "" for none (the kind-selection file alone decides). The carver
 * reads it back with qv_get_carve_kinds: the length of the list, copied
 * into buffer (size bytes, always terminated) when it fits. */
QV_EXPORT void qv_set_carve_kinds(const char* extensions);
QV_EXPORT uint32_t qv_get_carve_kinds(char* buffer, uint32_t size);

/* Fault guards: every engine and plug-in entry point runs inside one. A
 * processor fault while a guard is active on the thread writes the fault
 * report, calls the registered fault callback, closes the log and ends the
 * process with exit status 128 + the signal number. */
QV_EXPORT void qv_guard_enter(const char* name);
QV_EXPORT void qv_guard_leave(void);

#ifdef __cplusplus
}

/* Scope guard for C++ callers. */
class QvGuard {
public:
    explicit QvGuard(const char* name) { qv_guard_enter(name); }
    ~QvGuard() { qv_guard_leave(); }
    QvGuard(const QvGuard&) = delete;
    QvGuard& operator=(const QvGuard&) = delete;
};
#endif
