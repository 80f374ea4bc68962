// File-system instances of a plug-in (eight per plug-in), the common part
// of mounting, reading system areas, and found-file handles.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corehub.h"
#include "filesys.h"

inline constexpr const char* kFilesysModule = "filesys.cpp";

qv_file_system_init_info* qv_get_file_system_init_info(par_info* par);
// The partition check's common first step: the first candidate extent whose
// volume passes `test` (device, byte offset, type found), with its byte
// start and length; null when none does. Extents whose byte offsets would
// overflow are skipped. Without the device table or the system interface
// nothing is tested and the lack is logged under module and function.
using volume_test_function = int (*)(uint8_t dev, uint64_t offset, uint32_t* type);
const qv_check_extent* first_volume_extent(const qv_check_work* work, volume_test_function test, uint32_t* type,
                                           uint64_t* start, uint64_t* length, const char* module, const char* function);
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
