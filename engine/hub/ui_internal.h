// Declarations shared by the hub's user-interface sources: the scan
// control, the file interface, the partition interface and the operation
// threads.
#pragma once

#include "hub_internal.h"
#include "operations.h"

namespace hub {

// What looking up a partition's file-system instance found.
enum class InstanceLookup { found, no_filesys_table, no_file_system, no_plugin_instance };

// The file-system instance of par: par_volume's type, then that plug-in's
// get_init_data. fs_type receives the type (0 without par_volume).
InstanceLookup find_instance(par_info* par, qv_file_system_init_info** instance, uint32_t* fs_type);

// Frees every virtual folder of both views and marks current_par and
// time_function unset again.
void reset_file_interface();

// Starts request on an operation thread (partition interface slot 23).
int start_operation(uintptr_t reserved, exandp_info* request);

// Partition-operation planning slots (17 to 22, 24).
int qv_get_patition_func_invalid(partition* entry, int kind, char* out);
int qv_get_adjust_size(partition* entry, uint64_t out[4]);
partition* qv_parse_partition_operation(partition* entry, void* operation);
int qv_step_back_partition_operation(uint8_t dev);
int step_back_all(uint8_t dev);
int qv_apply_partition_operation(uint32_t argument);
int qv_set_current_patition(partition* sentinel);

// The disk's partition head, checked as the partition interface requires:
// number below 32, l_par present, entry set; a failed check is logged with
// what is then not done (`not_done`, e.g. "planning step not undone").
disk_partition* disk_head(uint8_t dev, const char* not_done);

// The list the disk currently shows: its plan, or the real list.
inline partition* current_list(disk_partition* head) { return head->plan != nullptr ? head->plan : head->list; }

// What per-partition queries answer for: a planning copy stands for its origin.
partition* answering_entry(partition* entry);

}  // namespace hub

// Scan-state files (partition interface slots 13 and 14, scan_state.cpp).
int qv_save_file_info(const char* path, par_info* par);
uint64_t qv_searching_for_match_partition(const char* path, qv_ui_callback callback);
