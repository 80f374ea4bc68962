// Allocation bitmaps of a file-system instance: a sorted list of the free
// runs of allocation units (FAT clusters, HFS+ allocation blocks), built
// once per mount by a detached builder thread from what the plug-in's
// decoder reads, and then only read.
//
// Every question waits for the builder the first time it is asked (the
// instance's bitmap_built event, then bitmap_joined = 1) and then reads the
// list under the bitmap lock, so answers always reflect the complete list.
#pragma once

#include <cstdint>

#include "filesys.h"
#include "scantree.h"

// ---- Building --------------------------------------------------------------

// Starts the builder thread over the units first_unit .. first_unit +
// unit_count - 1 (cut to the hooks' unit_limit), which reads the allocation
// map through the instance's decode_allocation hook, and returns 0. An
// instance without that hook starts nothing: its list stays empty and no
// question blocks.
uint32_t start_bitmap_build(qv_file_system_init_info* inst, uint64_t first_unit, uint64_t unit_count);

// ---- Questions (each waits for the builder the first time) ----------------

// Call with the bitmap lock held. flag 1: the last free run whose start is
// at most unit (the first run of the search when none is); flag 0: the run
// before that one in the list (0 when it is the head). 0 for an empty list.
qv_bit_run* find_free_run(const qv_file_system_init_info* inst, uint64_t unit, int flag);

// 1 when run lies wholly inside one free run, 2 otherwise, 0 for a null
// instance or run.
int run_free_answer(qv_file_system_init_info* inst, const qv_block_info* run);

// Stores the number of free units; 1, or 0 for null arguments.
uint32_t free_unit_count(qv_file_system_init_info* inst, uint64_t* count);

// Calls visit(context, first_unit, unit_count) for every free run in
// ascending order, under the bitmap lock after the builder has finished.
// False (nothing visited) when the instance never had a bitmap.
bool visit_free_runs(qv_file_system_init_info* inst, void (*visit)(void* context, uint64_t first, uint64_t count),
                     void* context);

// Calls visit(context, start, length) for the device bytes of every free
// run, in ascending order (units mapped through the instance's hooks; runs
// past the end of the device are cut to it, runs that cannot be mapped are
// left out). False (nothing visited) when the instance never had a bitmap.
bool visit_free_byte_ranges(qv_file_system_init_info* inst, uint64_t device_size,
                            void (*visit)(void* context, uint64_t start, uint64_t length), void* context);

// The device byte offset where unit `unit` of the instance starts; false
// when the unit lies before the first unit or the offset would overflow.
bool unit_device_offset(const qv_file_system_init_info* inst, uint64_t unit, uint64_t* offset);

// The unit that holds device byte `offset`, which lies at or after the
// start of the instance's first unit.
uint64_t unit_at_device_offset(const qv_file_system_init_info* inst, uint64_t offset);

// The used runs among the units first_unit .. last_unit (both included), in
// ascending order when forward, else descending. The list belongs to the
// caller (nodes from qv_malloc, free each with qv_free); 0 when the range
// holds no used unit, when last_unit < first_unit, or when memory ran out
// (logged).
qv_bit_run* used_runs(qv_file_system_init_info* inst, uint64_t last_unit, uint64_t first_unit, bool forward);

// Waits for the builder, detaches the list, clears the bitmap part of the
// instance and frees the nodes on a thread of their own. 1, or 0 for a null
// instance. A later start_bitmap_build builds a new list.
uint32_t free_bitmap(qv_file_system_init_info* inst);
