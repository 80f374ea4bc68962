// The partition-table modules (ptable.so): checkers for the hub's
// "partition_system" section (type qv_partition_checker). Each answers 1
// when the disk uses its scheme and the list is built, 0 when not, and -1
// when the disk cannot be read at all.
//
// Type numbers (columns of list_check_file_system):
//   row 0 (GPT): 1 EFI system, 2 Microsoft basic data, 3 Microsoft reserved,
//     4 Windows recovery, 5 LDM metadata, 6 LDM data, 7 Apple HFS+,
//     8 Apple APFS, 9 Apple boot, 10 Linux filesystem, 11 Linux swap,
//     12 Linux LVM, 13 Linux RAID, 14 BIOS boot; 0 unknown.
//   row 2 (MBR): the MBR type byte; the whole-disk partition is type 0.
//   row 3 (APM): 1 Apple_partition_map, 2 Apple_Driver, 3 Apple_Driver43,
//     4 Apple_Driver43_CD, 5 Apple_Driver_ATA, 6 Apple_Driver_ATAPI,
//     7 Apple_FWDriver, 8 Apple_Patches, 9 Apple_Free, 10 Apple_HFS,
//     11 Apple_HFSX, 12 Apple_UNIX_SVR2, 13 Apple_Boot, 14 Apple_Bootstrap,
//     15 Apple_Void; 0 unknown.
// A type column without checkers falls back to the row's column 0.
#pragma once

#include "corehub.h"

#ifdef __cplusplus
extern "C" {
#endif

QV_EXPORT int gpt_partition_check(disk_partition* head, uint8_t dev);
QV_EXPORT int mbr_partition_check(disk_partition* head, uint8_t dev);
QV_EXPORT int apm_partition_check(disk_partition* head, uint8_t dev);
QV_EXPORT int whole_disk_partition_check(disk_partition* head, uint8_t dev);

#ifdef __cplusplus
}
#endif
