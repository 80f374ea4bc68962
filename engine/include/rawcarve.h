/* Exports of the carving plug-in (rawcarve.so), bound by name through
 * qv_pars_proc.config. */
#pragma once

#include "corehub.h"
#include "logsetup.h"

#ifdef __cplusplus
extern "C" {
#endif

/* [init_file_system_data] (1): the raw operation table (type code 1). */
QV_EXPORT filesys* qv_init_raw(struct qv_config_entry* entry);

/* Last checker of every file-system row: claims any partition as a raw
 * volume (type 1) so that it can be carved. 0 = claimed. */
QV_EXPORT int raw_file_system_check(qv_check_work* work, par_info* par);

/* [recovery_file_system_tpye] (1): the raw method table. */
QV_EXPORT qv_method_table* raw_recovery_scheme(void* proc_function);

#ifdef __cplusplus
}
#endif
