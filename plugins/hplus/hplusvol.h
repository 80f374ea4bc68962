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

#ifdef __cplusplus
}
#endif
