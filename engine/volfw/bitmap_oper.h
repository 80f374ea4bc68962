// Allocation bitmaps of a file-system instance: a sorted list of the free
// runs of allocation units (FAT clusters, HFS+ allocation blocks), built
// once per mount by a detached builder thread and then only read.
//
// Every question waits for the builder the first time it is asked (the
// instance's bitmap_built event, then bitmap_joined = 1) and then reads the
// list under the bitmap lock, so answers always reflect the complete list.
#pragma once

#include <cstdint>

#include "filesys.h"
#include "scantree.h"

// File-system type codes (the first word of an instance's method table)
// that have a builder.
inline constexpr uintptr_t kBitmapTypeFat12 = 2;
inline constexpr uintptr_t kBitmapTypeFat16 = 3;
inline constexpr uintptr_t kBitmapTypeFat32 = 4;
inline constexpr uintptr_t kBitmapTypeFat32Alt = 5;
inline constexpr uintptr_t kBitmapTypeHfsAlt = 6;
inline constexpr uintptr_t kBitmapTypeHfsPlus = 11;
inline constexpr uintptr_t kBitmapTypeHfsx = 12;

// ---- Provided by each plug-in --------------------------------------------

// Byte offset of the first FAT inside the partition (the FAT plug-in's
// reserved bytes); plug-ins without a FAT return 0.
uint64_t volfw_first_fat_offset(const qv_file_system_init_info* inst);

// Reads byte_count bytes of block block_index of the HFS+ allocation file;
// the bytes read, 0 on failure. Plug-ins without one return 0.
uint32_t qv_hfsplus_get_bitmap(qv_file_system_init_info* inst, void* buffer, uint32_t byte_count,
                               uint64_t block_index);

// ---- Building --------------------------------------------------------------

// Starts the builder thread for the instance's type over the units
// first_unit .. first_unit + unit_count - 1 and returns 0. A type without a
// builder starts nothing: its list stays empty and no question blocks.
uint32_t qv_create_bitmap_info(qv_file_system_init_info* inst, uint64_t first_unit, uint64_t unit_count);

// Builder thread entries; param is the build job qv_create_bitmap_info made.
uint32_t qv_create_fatbat_bitmap12(void* param);
uint32_t qv_create_fatbat_bitmap16(void* param);
uint32_t qv_create_fatbat_bitmap(void* param);
uint32_t qv_create_hfsplus_ntfs_bitmap(void* param);

// Reads byte_count bytes of the first FAT starting at the bytes that hold
// entry first_entry (entry width by the instance's type: 12 bits, 2 or 4
// bytes; for FAT12 the read starts at byte first_entry * 3 / 2, so for an
// odd entry the low nibble of the first byte belongs to the entry before).
// Returns the bytes read, 0 on failure; reads past the partition are refused.
uint32_t qv_get_fat_table_data(qv_file_system_init_info* inst, void* buffer, uint64_t first_entry,
                               uint32_t byte_count);

// ---- Questions (each waits for the builder the first time) ----------------

// Call with the bitmap lock held. flag 1: the last free run whose start is
// at most unit (the first run of the search when none is); flag 0: the run
// before that one in the list (0 when it is the head). 0 for an empty list.
qv_bit_run* qv_find_system_bit_info(const qv_file_system_init_info* inst, uint64_t unit, int flag);

// 1 when run lies wholly inside one free run, 2 otherwise, 0 for a null
// instance or run.
int qv_get_file_system_bit_info(qv_file_system_init_info* inst, const qv_block_info* run);

// Stores the number of free units; 1, or 0 for null arguments.
uint32_t qv_get_free_cluster_num(qv_file_system_init_info* inst, uint64_t* count);

// Calls visit(context, first_unit, unit_count) for every free run in
// ascending order, under the bitmap lock after the builder has finished.
// False (nothing visited) when the instance never had a bitmap.
bool qv_visit_free_runs(qv_file_system_init_info* inst, void (*visit)(void* context, uint64_t first, uint64_t count),
                        void* context);

// The used runs among the units first_unit .. last_unit (both included), in
// ascending order when forward, else descending. The list belongs to the
// caller (nodes from qv_malloc, free each with qv_free); 0 when the range
// holds no used unit, when last_unit < first_unit, or when memory ran out
// (logged).
qv_bit_run* qv_get_used_bit_list(qv_file_system_init_info* inst, uint64_t last_unit, uint64_t first_unit,
                                 bool forward);

// Waits for the builder, detaches the list, clears the bitmap part of the
// instance and frees the nodes on a thread of their own. 1, or 0 for a null
// instance. A later qv_create_bitmap_info builds a new list.
uint32_t qv_free_file_system_bit_info_head(qv_file_system_init_info* inst);
