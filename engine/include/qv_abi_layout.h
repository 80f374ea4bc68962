/* Compile-time checks of the engine ABI's function tables: every slot
 * keeps the place its number gives it (slot n is the n-th pointer-sized
 * word of its table), and every table keeps its size, whatever is renamed
 * or retyped. Included by the hub and the programs that call through the
 * tables, so a shifted slot stops the build. */
#pragma once

#ifdef __cplusplus

#include <cstddef>

#include "corehub.h"
#include "devio.h"
#include "filesys.h"
#include "operations.h"

/* Turns the slot lists of seven function tables into static_asserts, so a layout mistake shows up
   while compiling and nothing is added to the program. Each table gets one size check, and all but
   qv_method_table also get an offset check for the numbered members after the first. Distances are
   measured from the table's first slot rather than from the start of the struct, because
   ui_file_interface keeps four data pointers ahead of its functions. A slot that is added, dropped
   or moved must be changed in the struct and in this list together, count included. */
#define QV_CHECK_SLOT(table, member, number, first)                                             \
    static_assert(offsetof(table, member) == offsetof(table, first) + (number) * sizeof(void*), \
                  #table " slot " #number " is " #member)
/* Catches what the offset checks cannot: a member appended after the last slot, which moves
   nothing before it. With 8-byte pointers ui_file_interface has 4 leading pointers (32 bytes) and
   30 slots (240 bytes), so its size must be 272; a 31st slot would make it 280 and fail. */
#define QV_CHECK_SLOTS(table, count, first) \
    static_assert(sizeof(table) == offsetof(table, first) + (count) * sizeof(void*), #table " has " #count " slots")

/* ui_file_interface (operations.h) */
QV_CHECK_SLOTS(ui_file_interface, 30, qv_set_filesys_info);
/* Slot 0 has no line of its own because it would only be compared with itself. With 8-byte
   pointers this one must lie at 32 + 1 * 8 = 40. */
QV_CHECK_SLOT(ui_file_interface, qv_get_scan_info_id, 1, qv_set_filesys_info);
QV_CHECK_SLOT(ui_file_interface, get_time, 2, qv_set_filesys_info);
QV_CHECK_SLOT(ui_file_interface, qv_get_scan_info_size, 3, qv_set_filesys_info);
/* Slots 4, 5 and 6 have the same signature, so a table filled in by position would accept two of
   them exchanged without a type error. The size stays equal too; only these offsets reveal the
   exchange. */
QV_CHECK_SLOT(ui_file_interface, qv_get_scan_info_path, 4, qv_set_filesys_info);
QV_CHECK_SLOT(ui_file_interface, qv_get_scan_info_name, 5, qv_set_filesys_info);
QV_CHECK_SLOT(ui_file_interface, qv_get_scan_info_name_exp, 6, qv_set_filesys_info);
QV_CHECK_SLOT(ui_file_interface, qv_get_scan_info_type, 7, qv_set_filesys_info);
QV_CHECK_SLOT(ui_file_interface, qv_get_scan_info_war, 8, qv_set_filesys_info);
QV_CHECK_SLOT(ui_file_interface, qv_get_scan_info_name_space_type, 9, qv_set_filesys_info);
QV_CHECK_SLOT(ui_file_interface, find_virtual_folder, 10, qv_set_filesys_info);
QV_CHECK_SLOT(ui_file_interface, find_in_virtual_folder, 11, qv_set_filesys_info);
QV_CHECK_SLOT(ui_file_interface, qv_get_parent_scan_info, 12, qv_set_filesys_info);
QV_CHECK_SLOT(ui_file_interface, qv_get_dir_files, 13, qv_set_filesys_info);
QV_CHECK_SLOT(ui_file_interface, qv_get_dir_size, 14, qv_set_filesys_info);
QV_CHECK_SLOT(ui_file_interface, qv_get_boot_info, 15, qv_set_filesys_info);
QV_CHECK_SLOT(ui_file_interface, qv_set_parent_scan_info, 16, qv_set_filesys_info);
QV_CHECK_SLOT(ui_file_interface, qv_create_dir_scan_info, 17, qv_set_filesys_info);
QV_CHECK_SLOT(ui_file_interface, qv_check_boot, 18, qv_set_filesys_info);
QV_CHECK_SLOT(ui_file_interface, qv_get_dir_node, 19, qv_set_filesys_info);
QV_CHECK_SLOT(ui_file_interface, qv_get_dir_head, 20, qv_set_filesys_info);
QV_CHECK_SLOT(ui_file_interface, qv_get_dir_file_next, 21, qv_set_filesys_info);
QV_CHECK_SLOT(ui_file_interface, qv_set_parent_node, 22, qv_set_filesys_info);
QV_CHECK_SLOT(ui_file_interface, get_mark_a, 23, qv_set_filesys_info);
QV_CHECK_SLOT(ui_file_interface, set_mark_a, 24, qv_set_filesys_info);
QV_CHECK_SLOT(ui_file_interface, get_ext_name, 25, qv_set_filesys_info);
QV_CHECK_SLOT(ui_file_interface, set_mark_b, 26, qv_set_filesys_info);
QV_CHECK_SLOT(ui_file_interface, qv_set_file_ui_use, 27, qv_set_filesys_info);
QV_CHECK_SLOT(ui_file_interface, get_file_ui_use, 28, qv_set_filesys_info);
/* The last slot lies at 32 + 29 * 8 = 264 with 8-byte pointers and ends at 272, exactly where the
   size check puts the end of the table. */
QV_CHECK_SLOT(ui_file_interface, qv_check_file_parent_complete, 29, qv_set_filesys_info);

/* ui_partition_interface (operations.h) */
QV_CHECK_SLOTS(ui_partition_interface, 27, qv_get_disk_partition);
/* This table has no data members in front, so a slot's offset is simply its number times the
   pointer size. */
QV_CHECK_SLOT(ui_partition_interface, next_partition, 1, qv_get_disk_partition);
/* A reserved slot still has to fill its word: without it, slot 3 would move from offset 24 to 16
   and the later ones would follow. */
QV_CHECK_SLOT(ui_partition_interface, reserved2, 2, qv_get_disk_partition);
QV_CHECK_SLOT(ui_partition_interface, qv_get_disk_system_partition_tpye, 3, qv_get_disk_partition);
QV_CHECK_SLOT(ui_partition_interface, qv_get_partition_system_tpye, 4, qv_get_disk_partition);
/* start, length and free_space share one signature, so their order is guarded by offset alone and
   not by type. */
QV_CHECK_SLOT(ui_partition_interface, start, 5, qv_get_disk_partition);
QV_CHECK_SLOT(ui_partition_interface, length, 6, qv_get_disk_partition);
QV_CHECK_SLOT(ui_partition_interface, free_space, 7, qv_get_disk_partition);
QV_CHECK_SLOT(ui_partition_interface, kind, 8, qv_get_disk_partition);
QV_CHECK_SLOT(ui_partition_interface, ordinal, 9, qv_get_disk_partition);
QV_CHECK_SLOT(ui_partition_interface, volume_name, 10, qv_get_disk_partition);
QV_CHECK_SLOT(ui_partition_interface, mounted_name, 11, qv_get_disk_partition);
QV_CHECK_SLOT(ui_partition_interface, par_info_of, 12, qv_get_disk_partition);
QV_CHECK_SLOT(ui_partition_interface, qv_save_file_info, 13, qv_get_disk_partition);
QV_CHECK_SLOT(ui_partition_interface, qv_searching_for_match_partition, 14, qv_get_disk_partition);
QV_CHECK_SLOT(ui_partition_interface, qv_get_file_opera_t, 15, qv_get_disk_partition);
QV_CHECK_SLOT(ui_partition_interface, set_mark, 16, qv_get_disk_partition);
QV_CHECK_SLOT(ui_partition_interface, qv_get_patition_func_invalid, 17, qv_get_disk_partition);
QV_CHECK_SLOT(ui_partition_interface, qv_get_adjust_size, 18, qv_get_disk_partition);
QV_CHECK_SLOT(ui_partition_interface, qv_parse_partition_operation, 19, qv_get_disk_partition);
QV_CHECK_SLOT(ui_partition_interface, qv_step_back_partition_operation, 20, qv_get_disk_partition);
QV_CHECK_SLOT(ui_partition_interface, step_back_all, 21, qv_get_disk_partition);
QV_CHECK_SLOT(ui_partition_interface, qv_apply_partition_operation, 22, qv_get_disk_partition);
QV_CHECK_SLOT(ui_partition_interface, start_operation, 23, qv_get_disk_partition);
QV_CHECK_SLOT(ui_partition_interface, qv_set_current_patition, 24, qv_get_disk_partition);
/* Removing this placeholder would pull qv_free_file_system_data from offset 200 to 192 and shrink
   the table from 216 to 208 bytes, failing both kinds of check. */
QV_CHECK_SLOT(ui_partition_interface, reserved25, 25, qv_get_disk_partition);
QV_CHECK_SLOT(ui_partition_interface, qv_free_file_system_data, 26, qv_get_disk_partition);

/* sys_interface (devio.h) */
QV_CHECK_SLOTS(sys_interface, 14, disk_name);
QV_CHECK_SLOT(sys_interface, volume_name, 1, disk_name);
/* A data pointer that counts as a numbered slot like the functions around it; config_reader.cpp
   reaches load_module and get_proc through it. */
QV_CHECK_SLOT(sys_interface, sys, 2, disk_name);
QV_CHECK_SLOT(sys_interface, dev_attr, 3, disk_name);
QV_CHECK_SLOT(sys_interface, dev_oper, 4, disk_name);
QV_CHECK_SLOT(sys_interface, reserved5, 5, disk_name);
QV_CHECK_SLOT(sys_interface, size_by_name, 6, disk_name);
QV_CHECK_SLOT(sys_interface, disk_length, 7, disk_name);
QV_CHECK_SLOT(sys_interface, sector_size, 8, disk_name);
QV_CHECK_SLOT(sys_interface, reserved9, 9, disk_name);
QV_CHECK_SLOT(sys_interface, dev_type, 10, disk_name);
QV_CHECK_SLOT(sys_interface, get_chs, 11, disk_name);
QV_CHECK_SLOT(sys_interface, drive_to_disk, 12, disk_name);
QV_CHECK_SLOT(sys_interface, get_hd_serial_number, 13, disk_name);

/* filesys (corehub.h) */
QV_CHECK_SLOTS(filesys, 16, type);
QV_CHECK_SLOT(filesys, check, 1, type);
QV_CHECK_SLOT(filesys, mount, 2, type);
QV_CHECK_SLOT(filesys, get_init_data, 3, type);
QV_CHECK_SLOT(filesys, scan, 4, type);
QV_CHECK_SLOT(filesys, superblock, 5, type);
QV_CHECK_SLOT(filesys, slot6, 6, type);
QV_CHECK_SLOT(filesys, folder_contents, 7, type);
QV_CHECK_SLOT(filesys, slot8, 8, type);
QV_CHECK_SLOT(filesys, slot9, 9, type);
QV_CHECK_SLOT(filesys, release, 10, type);
/* The one member for slots 11 to 15. Only its start is checked here; the count of 16 in the size
   check leaves five words from this point to the end. */
QV_CHECK_SLOT(filesys, slot11_15, 11, type);

/* The found-file operations and the scan control, in their order. */
QV_CHECK_SLOTS(qv_found_file_ops, 5, create);
QV_CHECK_SLOT(qv_found_file_ops, seek, 1, create);
QV_CHECK_SLOT(qv_found_file_ops, read, 2, create);
QV_CHECK_SLOT(qv_found_file_ops, write, 3, create);
QV_CHECK_SLOT(qv_found_file_ops, close, 4, create);
QV_CHECK_SLOTS(scan_control, 6, get_state);
QV_CHECK_SLOT(scan_control, qv_set_scan_stop, 1, get_state);
/* Stop, resume and pause take the same argument and return nothing, so exchanging them would
   compile; the slot numbers keep a pause from becoming a resume. */
QV_CHECK_SLOT(scan_control, qv_set_scan_paly, 2, get_state);
QV_CHECK_SLOT(scan_control, qv_set_scan_pause, 3, get_state);
QV_CHECK_SLOT(scan_control, destroy, 4, get_state);
/* lock_info is data, not a function, but it is counted as slot 5, so nothing may be inserted
   between destroy and it. */
QV_CHECK_SLOT(scan_control, lock_info, 5, get_state);
QV_CHECK_SLOTS(qv_method_table, 16, method);

#undef QV_CHECK_SLOT
#undef QV_CHECK_SLOTS

#endif /* __cplusplus */
