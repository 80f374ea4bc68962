// Declarations shared by the device library's own source files.
#pragma once

#include "devio.h"
#include "logsetup.h"

namespace devio {

inline constexpr const char* kModule = "devio";

qv_module load_module(const char* file_name);
void* get_proc(qv_module module, const char* symbol);
uint32_t get_module_name(qv_module module, char* buffer, uint32_t* size);
uint32_t elapsed_ms();
int32_t last_error();
uint32_t thread_id();

}  // namespace devio
