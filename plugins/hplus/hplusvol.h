// Exports of the HFS Plus / HFSX plug-in (hplusvol.so), bound by name from
// the engine's configuration.
#pragma once

#include "corehub.h"
#include "filesys.h"

#ifdef __cplusplus
extern "C" {
#endif

QV_EXPORT filesys* qv_init_hfsp(struct qv_config_entry* entry);
QV_EXPORT filesys* qv_init_hfsx(struct qv_config_entry* entry);
/* 0 when the partition is HFS+ or HFSX and par->par_volume was filled. */
QV_EXPORT int hfsp_file_system_check(qv_check_work* work, par_info* par);
/* Recovery methods: 0 and 1 the catalog scan; 3 is filled in by the hub. */
QV_EXPORT qv_method_table* hfsp_recovery_scheme(void* proc_function);

/* One child of a folder, as the folder-contents method (filesys slot 7)
 * lists them in catalog key order. Items and their record copies are
 * allocated with qv_malloc; the caller frees every item's `record` and the
 * item itself with qv_free, or the whole list with
 * qv_hfsplus_free_dir_entry_data. */
typedef struct qv_hfsplus_dir_item {
    uint32_t folder_id;  /* the child's own catalog id (folder or file id) */
    uint32_t name_len;   /* UTF-16 units in `name` (a longer name is cut to 128) */
    uint8_t name[256];   /* the name's UTF-16 units as stored (big-endian) */
    uint8_t* record;     /* copy of the whole leaf record: key, then data */
    uint32_t record_len; /* bytes in `record` */
    struct qv_hfsplus_dir_item* next;
} qv_hfsplus_dir_item;

/* Frees a list returned by the folder-contents method; null is allowed. */
QV_EXPORT void qv_hfsplus_free_dir_entry_data(qv_hfsplus_dir_item* list);

#ifdef __cplusplus
}
#endif
