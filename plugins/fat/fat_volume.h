// The FAT plug-in's internal interface: the instance tail, device reads,
// the FAT chain, folders and the functions behind the method tables.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fat_boot.h"
#include "fat_dirent.h"
#include "fatvol.h"
#include "volfw.h"

namespace fat {

inline constexpr const char* kModule = "fatvol";
// A folder holds at most 65536 entries of 32 bytes; a longer chain is damage.
inline constexpr uint64_t kMaxFolderBytes = 65536 * 32;

// The instance: the framework's common part, then the volume geometry.
struct FatInstance {
    qv_file_system_init_info common;
    Geometry geometry;
};

// The geometry of a FAT instance; null for anything else.
const Geometry* geometry_of(const qv_file_system_init_info* inst);

inline bool valid_cluster(const Geometry& g, uint64_t cluster) {
    return cluster >= 2 && cluster <= uint64_t{g.cluster_count} + 1;
}
inline uint64_t cluster_offset(const Geometry& g, uint64_t cluster) {
    return g.data_offset + (cluster - 2) * g.cluster_bytes;
}

// ---- Device (fat_volume.cpp) ----------------------------------------------

// Reads `size` bytes at byte `offset` of device `dev` through the device
// layer; the count read (0 logged).
uint32_t read_device(uint8_t dev, void* buffer, uint32_t size, uint64_t offset, const char* function);
// Reads bytes at an offset inside the instance's partition; a read that
// would leave the partition is refused (logged). Returns the count read.
uint32_t read_partition(qv_file_system_init_info* inst, uint64_t offset, void* buffer, uint32_t size,
                        const char* function);

// The instance of a found-file handle (high byte: table index).
qv_file_system_init_info* instance_of_handle(uint16_t handle);

// ---- Chains (fat_chain.cpp) -------------------------------------------------

// The runs of a live chain from `first`, at most max_clusters clusters;
// stops (logged) at a loop, an out-of-range or free entry, or a read error.
std::vector<qv_block_info> chain_runs(qv_file_system_init_info* inst, uint32_t first, uint64_t max_clusters);
// A deleted file of `size` bytes: its free first cluster and the free
// clusters after it; empty when the first cluster is in use.
std::vector<qv_block_info> deleted_runs(qv_file_system_init_info* inst, uint32_t first, uint64_t size);
// 1 when the cluster is free in the allocation bitmap.
bool cluster_free(qv_file_system_init_info* inst, uint64_t cluster);
uint64_t run_clusters(const std::vector<qv_block_info>& runs);
// The full runs of a file entry (live: the chain, deleted: free clusters).
std::vector<qv_block_info> file_runs(qv_file_system_init_info* inst, uint32_t first, uint64_t size, bool deleted);

// ---- Folders (fat_folder.cpp) ----------------------------------------------

// The bytes of a folder: cluster 0 is the root. A live folder follows its
// chain (at most kMaxFolderBytes); a deleted one has only its first
// cluster left. False when nothing could be read.
bool read_folder(qv_file_system_init_info* inst, uint64_t cluster, bool deleted, std::vector<std::byte>& out);
// The offset of the entry named `name` (whole name, case-insensitive,
// long or short name) in folder bytes, or -1.
int64_t search_entry(std::span<const std::byte> folder, std::string_view name);
// Fills the fields of a scan-tree entry from a short entry.
void parse_short_dir_entry(qv_file_system_init_info* inst, const ShortEntry& entry, qv_scan_file_info& out);

// ---- Methods ------------------------------------------------------------------

int qv_fat_init(par_info* par);
void qv_free_fatvol(qv_file_system_init_info* inst);
void qv_fat_parse_time(const qv_scan_file_info* entry, qv_entry_time* out);
int probe_fat_volume(uint8_t dev, uint64_t offset, uint32_t* type);
filesys* methods_for_type(uint32_t type);
int qv_fat_scan_file_fast(qv_file_system_init_info* inst, scan_request* request);
qv_file_system_init_info* qv_fat_create_df(par_info* par, qv_scan_file_info* entry, uint16_t* handle);
uint32_t qv_fat_read_df(uint16_t handle, void* buffer, uint32_t size, uint64_t offset);
uint32_t qv_fat_write_df(uint16_t handle, const void* buffer, uint32_t size, uint64_t offset);
// Folder data for filesys slot 7: a qv_malloc'd record of next cluster
// (uint32, always 0: the whole folder is in one record), byte length
// (uint32) and the folder's bytes; 0 on failure. The caller frees it.
void* qv_fat_get_dir_entry_data(qv_file_system_init_info* inst, uint64_t cluster);

}  // namespace fat
