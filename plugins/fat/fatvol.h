// Exports of the FAT plug-in (fatvol.so), bound by name from the engine's
// configuration.
#pragma once

#include "corehub.h"
#include "filesys.h"

#ifdef __cplusplus
extern "C" {
#endif

QV_EXPORT filesys* qv_init_fat12(struct qv_config_entry* entry);
QV_EXPORT filesys* qv_init_fat16(struct qv_config_entry* entry);
QV_EXPORT filesys* qv_init_fat32(struct qv_config_entry* entry);
/* 0 when the partition is FAT and par->par_volume was filled. */
QV_EXPORT int fat_file_system_check(qv_check_work* work, par_info* par);
/* Recovery methods: 0 quick scan; the rest 0 (the deep scan is filled in
 * by the hub from the carving plug-in). */
QV_EXPORT qv_method_table* fat_recovery_scheme(void* proc_function);
/* Resize, format and move are not provided yet: tables of zeros, so the
 * dispatcher reports the method as unsupported. */
QV_EXPORT qv_method_table* fat_resize_scheme(void* proc_function);
QV_EXPORT qv_method_table* fat_format_scheme(void* proc_function);
QV_EXPORT qv_method_table* fat_move_scheme(void* proc_function);
/* A new entry (qv_malloc, freed by the caller with qv_free) with its full
 * run list for the last part of `path` ("/" or "\\" separated, compared
 * case-insensitively), or 0. */
QV_EXPORT qv_scan_file_info* qv_fat_get_fileinfo_from_filepath(struct qv_file_system_init_info* inst, const char* path);

#ifdef __cplusplus
}
#endif
