/* The scan-file tree: what a file-system plug-in found, read in place by the
 * hub, the GUI and the command-line front end. Entries are packed into large
 * blocks; each entry is a header, its name bytes and its data runs.
 *
 * In memory the records use native pointers and natural alignment. The
 * record_len field keeps the length of the packed 32-bit form (86-byte
 * header + name + 18 bytes per run), which is what scan-state files store;
 * qv_entry_bytes() gives the length of an entry in memory. */
#pragma once

#include "qv_abi.h"
#include "qv_lock.h"

#ifdef __cplusplus
extern "C" {
#endif

struct qv_scan_info_block;
struct qv_dir_record;

/* qv_scan_file_info.type */
#define QV_ENTRY_FILE 0
#define QV_ENTRY_FOLDER 1
#define QV_ENTRY_DELETED_FILE 2
#define QV_ENTRY_LOST_FOLDER 4 /* deleted or synthetic folder */

/* qv_scan_file_info.flags */
#define QV_FLAG_WAR 0x0001 /* data (partly) reused by other data */
#define QV_FLAG_INTACT_HINT 0x0002
#define QV_FLAG_RUNS_COMPLETE 0x0004 /* the runs describe the whole data */
#define QV_FLAG_SYNTHETIC 0x0008
#define QV_FLAG_UI_MARK_A 0x0010
#define QV_FLAG_IN_LOST_DIR 0x0020
#define QV_FLAG_TOP 0x0040      /* root folder of the instance */
#define QV_FLAG_EXT_NAME 0x0080 /* the name holds only an extension */
#define QV_FLAG_PARENT_COMPLETE 0x0100
#define QV_FLAG_UI_MARK_B 0x0200
#define QV_FLAG_COUNTED 0x0400
#define QV_FLAG_DELIVERED 0x0800
#define QV_FLAG_NOT_INDEXED 0x1000

#define QV_ID_UNKNOWN UINT64_MAX

/* Lengths of the packed form that scan-state files store. */
#define QV_PACKED_HEADER_BYTES 86
#define QV_PACKED_RUN_BYTES 18
#define QV_PACKED_DIR_RECORD_BYTES 33

/* One data run, counted in the instance's allocation units. */
typedef struct qv_block_info {
    uint16_t block_type; /* runs of another type than the read position's are skipped */
    uint64_t block_count;
    uint64_t block_start; /* from the start of the partition */
} qv_block_info;

/* One found file or folder. The name bytes follow the header; the runs
 * follow the name, at the next 8-byte boundary. */
typedef struct qv_scan_file_info {
    struct qv_scan_file_info* next; /* next entry of the same block */
    struct qv_scan_file_info* parent;
    struct qv_scan_file_info* view2_parent;
    struct qv_scan_file_info* view1_parent;
    struct qv_scan_file_info* view1_next;
    struct qv_scan_file_info* view2_next;
    struct qv_scan_file_info* next_in_dir;
    struct qv_dir_record* dir_record; /* folders only */
    struct qv_scan_info_block* block;
    uint32_t type;
    uint16_t flags;
    uint8_t name_space_type; /* 0 8-bit text, 1 UTF-16LE */
    uint8_t name_len;        /* bytes */
    uint16_t record_len;     /* packed length: 86 + name_len + 18 * file_block_sec */
    uint16_t file_block_sec; /* runs after the name */
    uint16_t prev_record_len;
    uint32_t file_serial;
    uint64_t time;
    uint64_t file_id;
    uint64_t parent_id; /* QV_ID_UNKNOWN when unknown */
    uint64_t size;
} qv_scan_file_info;

/* Per-folder summary; children are chained through next_in_dir (or the
 * view's sibling link). */
typedef struct qv_dir_record {
    uint8_t view; /* 0 path view, 1 or 2 */
    uint32_t file_count;
    uint64_t total_size;
    uint64_t dir_id; /* QV_ID_UNKNOWN for synthetic folders */
    uintptr_t ui_node;
    qv_scan_file_info* first_child;
    qv_scan_file_info* last_child;
} qv_dir_record;

/* A block of entries: folders first, then files, one `next` chain. */
typedef struct qv_scan_info_block {
    struct qv_scan_info_block* next;
    struct qv_scan_info_block* prev;
    qv_lock lock;         /* guards readers */
    uint64_t dir_bytes;   /* packed bytes of the folder entries */
    uint64_t total_bytes; /* packed bytes of all entries */
    uint64_t max_dir_id;
    uint64_t min_dir_id;
    uint32_t readers;
    uint16_t node_count;
    uint32_t dir_count;
    uint64_t entry_bytes;       /* bytes of the entry area in memory */
    qv_dir_record* dir_records; /* dir_count records (room for at least one) */
    qv_scan_file_info* first;   /* first entry of the next chain, 0 when empty */
} qv_scan_info_block;

/* Byte length in memory of an entry with this name length and run count. */
static inline size_t qv_entry_bytes(uint32_t name_len, uint32_t runs) {
    size_t name_room = ((size_t)name_len + 7u) & ~(size_t)7u;
    return sizeof(qv_scan_file_info) + name_room + (size_t)runs * sizeof(qv_block_info);
}

static inline uint16_t qv_packed_record_len(uint32_t name_len, uint32_t runs) {
    return (uint16_t)(QV_PACKED_HEADER_BYTES + name_len + QV_PACKED_RUN_BYTES * runs);
}

static inline uint8_t* qv_entry_name(qv_scan_file_info* entry) { return (uint8_t*)(entry + 1); }
static inline const uint8_t* qv_entry_name_const(const qv_scan_file_info* entry) { return (const uint8_t*)(entry + 1); }
static inline qv_block_info* qv_entry_runs(qv_scan_file_info* entry) {
    return (qv_block_info*)((uint8_t*)(entry + 1) + (((size_t)entry->name_len + 7u) & ~(size_t)7u));
}
static inline const qv_block_info* qv_entry_runs_const(const qv_scan_file_info* entry) {
    return (const qv_block_info*)((const uint8_t*)(entry + 1) + (((size_t)entry->name_len + 7u) & ~(size_t)7u));
}

/* Entries in a live tree are flagged by several threads (the scan, the
   notification thread, the parent resolver): read and change their flags
   through these. */
static inline uint16_t qv_entry_flags(const qv_scan_file_info* entry) {
    return __atomic_load_n(&entry->flags, __ATOMIC_ACQUIRE);
}
static inline void qv_entry_set_flags(qv_scan_file_info* entry, uint16_t flags) {
    __atomic_fetch_or(&entry->flags, flags, __ATOMIC_RELEASE);
}
static inline void qv_entry_clear_flags(qv_scan_file_info* entry, uint16_t flags) {
    __atomic_fetch_and(&entry->flags, (uint16_t)~flags, __ATOMIC_RELEASE);
}

static inline int qv_entry_is_file(const qv_scan_file_info* entry) {
    return entry->type == QV_ENTRY_FILE || entry->type == QV_ENTRY_DELETED_FILE;
}
static inline int qv_entry_is_folder(const qv_scan_file_info* entry) {
    return entry->type == QV_ENTRY_FOLDER || entry->type == QV_ENTRY_LOST_FOLDER;
}

#ifdef __cplusplus
}
#endif
