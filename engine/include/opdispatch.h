/* The operation dispatcher (opdispatch.so): the operation functions that
 * the configuration registers in the hub's function_class table. Each runs
 * on its own operation thread with the request data of the hub's copy (a
 * qv_operation_data followed by the operation record) and the method. */
#pragma once

#include "operations.h"

#ifdef __cplusplus
extern "C" {
#endif

QV_EXPORT int qv_recovery_data_for_file_system(void* request_data, uint32_t method);  /* 1 */
QV_EXPORT int qv_partition_operation_for_system(void* request_data, uint32_t method); /* 2 */
QV_EXPORT int qv_resize_data_for_file_system(void* request_data, uint32_t method);    /* 3 */
QV_EXPORT int qv_format_data_for_file_system(void* request_data, uint32_t method);    /* 4 */
QV_EXPORT int qv_move_data_for_file_system(void* request_data, uint32_t method);      /* 5 */

#ifdef __cplusplus
}
#endif
