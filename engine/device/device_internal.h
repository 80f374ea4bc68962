// Declarations shared by the device library's own source files.
#pragma once

#include <sys/types.h>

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

// Devices and their identification (disk_list.cpp, disk_query.cpp).
const char* disk_name(uint8_t n);
int device_number_of(dev_t disk);  // engine number of a block device, or -1
uint64_t size_by_name(qv_dev_info* dev, const char* path);
uint64_t disk_length(qv_handle handle);
uint32_t sector_size(qv_handle handle);
uint32_t dev_type(qv_handle handle);
uint32_t get_chs(qv_handle handle, qv_geometry* geometry);
uint32_t get_hd_serial_number(qv_dev_info* dev, void* out, uint32_t* size);

// Mounted volumes (volumes.cpp).
const char* volume_name(uint8_t i);
uint32_t drive_to_disk(qv_handle volume, void* buffer, uint32_t size);
uint32_t disk_free_space(const char* volume_path, uint64_t* free_bytes, uint64_t* total_bytes);
int device_io_control(qv_handle handle, uint32_t code, void* in, uint32_t in_size, void* out, uint32_t out_size,
                      uint32_t* returned, void* overlapped);

// ---- Device operations, raw transfers and the write-back cache -------------
// (dev_attr.cpp, device_oper.cpp, device_rw.cpp, direct_io.cpp, cache.cpp,
// write_mode.cpp)

// Module text of the record-attribute and device-operation routines.
inline constexpr const char* kSysModule = "win_sys";

// The file descriptor of a handle; -1 for a handle that cannot be one.
inline int descriptor_of(qv_handle handle) {
    return handle >= 0 && handle <= INT32_MAX ? static_cast<int>(handle) : -1;
}

// Whether the engine may open devices for writing (qv_set_write_mode or
// FENNICK_ALLOW_WRITE=1).
bool write_mode();

// dev_attr table.
void set_name(qv_dev_info* dev, const char* path);
void set_operate(qv_dev_info* dev, uint32_t mode);
uint32_t get_operate(qv_dev_info* dev);

// dev_oper table.
uint32_t create_device(const char* path, qv_handle* out, uint32_t* access);
uint32_t open_file(const char* path, qv_handle* out, uint32_t* access);
uint32_t file_size_of(qv_handle handle);
uint32_t seek_device(qv_dev_info* dev, uint64_t offset);
uint32_t clear_file(qv_handle handle);
uint32_t dev_write(qv_dev_info* dev, const void* buffer, uint32_t length, uint64_t offset);
uint32_t dev_read(qv_dev_info* dev, void* buffer, uint32_t length, uint64_t offset);
uint32_t close_device(qv_dev_info* dev);
uint32_t sync_device(qv_dev_info* dev);

// Positions the record's handle exactly at offset; a failure is logged as the
// seek slot logs it.
bool position_handle(qv_dev_info* dev, uint64_t offset);

// True (and logged) when the record was opened read-only, so nothing may be
// written through it.
bool refuse_read_only(qv_dev_info* dev, uint32_t length, uint64_t offset);

// Direct transfers in whole 512-byte units at 512-byte positions, and plain
// file transfers at the exact offset. Each returns the bytes of the caller's
// range actually transferred.
uint32_t device_read(qv_dev_info* dev, uint8_t* buffer, uint32_t length, uint64_t offset);
uint32_t device_write(qv_dev_info* dev, const uint8_t* buffer, uint32_t length, uint64_t offset);
uint32_t file_read(qv_dev_info* dev, uint8_t* buffer, uint32_t length, uint64_t offset);
uint32_t file_write(qv_dev_info* dev, const uint8_t* buffer, uint32_t length, uint64_t offset);

// What a cache read left for the device: `served` bytes came from the cache,
// the range [offset, offset + length) at `buffer` still has to be read.
struct CacheRest {
    uint32_t served;
    uint8_t* buffer;
    uint32_t length;
    uint64_t offset;
};
CacheRest cache_read(qv_dev_info* dev, uint8_t* buffer, uint32_t length, uint64_t offset);
// Copies the bytes of every cached block that overlaps the range over the
// buffer, so data read from the device never hides newer cached data.
void cache_overlay(qv_dev_info* dev, uint8_t* buffer, uint32_t length, uint64_t offset);
// Takes the data into the device's cache; returns the bytes taken.
uint32_t cache_write(qv_dev_info* dev, const uint8_t* data, uint32_t length, uint64_t offset);
// Writes every dirty or forced block to the device; false at the first failure.
bool cache_flush(qv_dev_info* dev);

}  // namespace devio
