/* The device library (devio.so): the engine's only path to the operating
 * system's storage, module and timing services, published as one static
 * table of function pointers installed in the hub's sys interface slot. */
#pragma once

#include "corehub.h"
#include "qv_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Operating-system services. */
typedef struct sys_table {
    uint32_t (*elapsed_ms)(void); /* ms since the first call (which returns 0) */
    int32_t (*last_error)(void);
    qv_module (*load_module)(const char* file_name);
    void* (*get_proc)(qv_module module, const char* symbol);
    uint32_t (*get_module_name)(qv_module module, char* buffer, uint32_t* size);
    uint32_t (*thread_id)(void);
    uint32_t (*disk_free_space)(const char* volume_path, uint64_t* free_bytes, uint64_t* total_bytes);
    int (*device_io_control)(qv_handle handle, uint32_t code, void* in, uint32_t in_size, void* out, uint32_t out_size,
                             uint32_t* returned, void* overlapped);
} sys_table;

/* Record attributes. */
typedef struct dev_attr_table {
    void (*set_name)(qv_dev_info* dev, const char* path);
    void (*set_operate)(qv_dev_info* dev, uint32_t mode);
    uint32_t (*get_operate)(qv_dev_info* dev);
} dev_attr_table;

/* Device operations. */
typedef struct dev_oper_table {
    uint32_t (*create_dev)(const char* path, qv_handle* out, uint32_t* access);
    uint32_t (*open_dev)(const char* path, qv_handle* out, uint32_t* access);
    uint32_t (*file_size)(qv_handle handle);
    uint32_t (*seek)(qv_dev_info* dev, uint64_t offset);
    uint32_t (*clear)(qv_handle handle);
    uint32_t (*dev_write)(qv_dev_info* dev, const void* buffer, uint32_t length, uint64_t offset);
    uint32_t (*dev_read)(qv_dev_info* dev, void* buffer, uint32_t length, uint64_t offset);
    uint32_t (*close)(qv_dev_info* dev);
    uint32_t (*sync)(qv_dev_info* dev);
} dev_oper_table;

typedef struct sys_interface {
    const char* (*disk_name)(uint8_t n);                                              /* 0 */
    const char* (*volume_name)(uint8_t i);                                            /* 1 */
    sys_table* sys;                                                                   /* 2 */
    dev_attr_table* dev_attr;                                                         /* 3 */
    dev_oper_table* dev_oper;                                                         /* 4 */
    void* (*reserved5)(void);                                                         /* 5 */
    uint64_t (*size_by_name)(qv_dev_info* dev, const char* path);                     /* 6 */
    uint64_t (*disk_length)(qv_handle handle);                                        /* 7 */
    uint32_t (*sector_size)(qv_handle handle);                                        /* 8 */
    uint32_t (*reserved9)(qv_handle handle);                                          /* 9 */
    uint32_t (*dev_type)(qv_handle handle);                                           /* 10 */
    uint32_t (*get_chs)(qv_handle handle, qv_geometry* out);                          /* 11 */
    uint32_t (*drive_to_disk)(qv_handle volume, void* buffer, uint32_t size);         /* 12 */
    uint32_t (*get_hd_serial_number)(qv_dev_info* dev, void* buffer, uint32_t* size); /* 13 */
} sys_interface;

QV_EXPORT sys_interface* qv_init_sys(void);                   /* 1 */
QV_EXPORT void* qv_malloc_volume_disk_extents(uint32_t size); /* 2 */
QV_EXPORT void qv_free_volume_disk_extents(void* block);      /* 3 */

/* Write mode: while off (the default), create_dev opens every device
 * read-only and writes through a read-only record are refused. On when
 * switched on here or when FENNICK_ALLOW_WRITE=1 is set in the environment. */
QV_EXPORT void qv_set_write_mode(int on);

/* Attaches a disk image before start-up lists the devices: images come
 * first in the device numbering, in the order attached (after those named
 * in FENNICK_IMAGES, colon-separated). 0 (logged) when the path is missing,
 * is not a file or block device, or the devices are already listed. */
QV_EXPORT int qv_add_image(const char* path);

/* The device-list step of qv_attach_image (corehub.h), which front ends
 * call instead: once start-up has listed the devices, lists an image that
 * opens read-only and is a regular file or block device. Answers the number
 * of the listed device that is the same file (same st_dev and st_ino, or
 * the same block device) without listing anything, otherwise the next free
 * number, under which the image is listed; -1 (logged) when the image
 * cannot be attached, all 32 numbers are taken, or the devices are not
 * listed yet. Listing only names the device: nothing is probed. */
QV_EXPORT int qv_list_image(const char* path);

#ifdef __cplusplus
}
#endif
