// Declarations shared by the hub's own source files.
#pragma once

#include "corehub.h"
#include "logsetup.h"

namespace hub {

inline constexpr const char* kModule = "corehub";

// Start-up steps that fill the gold tables from the configuration.
void reset_checker_lists();
void fill_check_part_array();
void fill_list_check_file_system();
void apply_performance_value();
void fill_module_info();
void fill_filesys();
void fill_function_class();
void fill_proc_function();
void fill_pragram_function();

// Installs the processor-fault handlers (once per process).
void install_fault_handlers();

// Runs work(argument); a processor fault inside it (outside any guard
// entered within) returns false at once instead of ending the process.
bool run_recovering(void (*work)(void*), void* argument);

// The hub's sys interface slot content, or null before start-up step 3.
struct sys_interface* sys();

// Whether an address names QV_MAX_BUFFER (see gold_tables.cpp).
bool is_max_buffer(const void* address);

}  // namespace hub
