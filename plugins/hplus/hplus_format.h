// The on-disk structures of HFS Plus and HFSX: the volume header, fork data,
// B-tree node descriptors and header records, catalog and extents keys and
// records. Pure functions over bounded big-endian spans; nothing here reads
// a device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "byte_reader.h"

namespace hplus {

inline constexpr uint32_t kTypeHfsPlus = 11;
inline constexpr uint32_t kTypeHfsx = 12;
inline constexpr size_t kHeaderOffset = 1024;  // volume header inside the volume
inline constexpr size_t kHeaderBytes = 512;
inline constexpr uint32_t kJournaledBit = 0x2000;
inline constexpr uint64_t kSecondsFrom1904To1970 = 2082844800;

// Catalog ids with a fixed meaning.
inline constexpr uint32_t kRootFolderId = 2;
inline constexpr uint32_t kExtentsFileId = 3;
inline constexpr uint32_t kCatalogFileId = 4;
inline constexpr uint32_t kAllocationFileId = 6;
inline constexpr uint32_t kAttributesFileId = 8;
inline constexpr uint32_t kFirstUserId = 16;

using Bytes = std::span<const std::byte>;

// The engine's bounded big-endian readers: a field that does not lie wholly
// inside its span reads as 0.
using common::be16;
using common::be32;
using common::be64;
using common::u8;

struct Extent {
    uint32_t start_block = 0;
    uint32_t block_count = 0;
};

// A fork data record: logical size, clump size, total blocks, 8 extents.
struct ForkData {
    uint64_t logical_size = 0;
    uint32_t clump_size = 0;
    uint32_t total_blocks = 0;
    std::array<Extent, 8> extents{};
    // The blocks the eight extents hold (up to the first empty one).
    uint64_t extent_blocks() const;
    // The extents needed beyond the eight of the record.
    bool needs_overflow() const { return extent_blocks() < total_blocks; }
};
inline constexpr size_t kForkDataBytes = 80;
ForkData decode_fork(Bytes data, size_t at);

struct VolumeHeader {
    uint32_t signature = 0, version = 0, volume_attributes = 0;
    uint32_t journal_info_block = 0;
    uint32_t create_date = 0;
    uint32_t file_count = 0, folder_count = 0;
    uint32_t block_size = 0, total_blocks = 0, free_blocks = 0;
    uint32_t next_catalog_id = 0;
    ForkData allocation, extents, catalog, attributes, startup;  // the five special files
};
VolumeHeader decode_volume_header(Bytes header);

// The type code of a raw volume header (11 HFS+, 12 HFSX), or 0 when it is
// neither: "H+" version 4 or "HX" version 5 with a block size that is a
// power of two of at least 512.
uint32_t test_volume_header(Bytes header);

// ---- B-tree nodes ----------------------------------------------------------

inline constexpr int kNodeLeaf = -1;
inline constexpr int kNodeIndex = 0;
inline constexpr int kNodeHeader = 1;
inline constexpr size_t kNodeDescriptorBytes = 14;

struct NodeDescriptor {
    uint32_t forward = 0, backward = 0;
    int kind = 0;
    uint32_t height = 0;
    uint32_t record_count = 0;
};
NodeDescriptor decode_node_descriptor(Bytes node);

struct HeaderRecord {
    uint32_t tree_depth = 0, root_node = 0, leaf_records = 0;
    uint32_t first_leaf = 0, last_leaf = 0;
    uint32_t node_size = 0, max_key_length = 0;
    uint32_t total_nodes = 0, free_nodes = 0;
    uint32_t attributes = 0;
};
HeaderRecord decode_header_record(Bytes header_node);
// Node sizes the format allows: powers of two from 512 to 32768.
bool sound_node_size(uint32_t node_size);

// Record `index` of a node: from its offset to the next record's offset (or
// the free space of the last record). Empty when an offset lies outside the
// node, before the descriptor, inside the offset table, or out of order.
Bytes node_record(Bytes node, uint32_t record_count, uint32_t index);
// How many records of a node can be read, in order: those before the first
// that node_record gives as empty (none when the record count does not fit
// the node's offset table).
uint32_t readable_records(Bytes node, uint32_t record_count);

// The key length field of a record and the data after the key (aligned to
// two bytes); empty when the key does not fit the record.
Bytes record_data(Bytes record);
// The child node number of an index record, or nullopt.
std::optional<uint32_t> index_child(Bytes record);

// ---- Catalog -----------------------------------------------------------------

inline constexpr uint32_t kFolderRecord = 1;
inline constexpr uint32_t kFileRecord = 2;

struct CatalogKey {
    uint32_t parent_id = 0;
    std::vector<uint16_t> name;  // UTF-16 code units as stored
};
// nullopt when the key length or name length does not fit the record.
std::optional<CatalogKey> decode_catalog_key(Bytes record);

struct CatalogRecord {
    uint32_t type = 0;  // folder 1, file 2, thread records 3, 4
    uint32_t id = 0;
    uint32_t create_date = 0;
    uint32_t modify_date = 0;  // content modification date
    uint32_t text_encoding = 0;
    ForkData data, resource;  // files only
};
// The folder or file record of a leaf record's data; nullopt for thread
// records and records too short for their type.
std::optional<CatalogRecord> decode_catalog_record(Bytes data);

// The catalog key order: parent id, then the names unit by unit as unsigned
// numbers with ':' read as '/', a prefix before the longer name. HFS+
// compares names case-insensitively (simple case folding of the
// Latin-1 letters here); HFSX compares them as stored. <0, 0 or >0.
int compare_catalog_keys(const CatalogKey& a, const CatalogKey& b, bool binary);

// ---- Extents overflow ------------------------------------------------------------

inline constexpr uint32_t kDataFork = 0x00;
inline constexpr uint32_t kResourceFork = 0xFF;

struct ExtentsKey {
    uint32_t fork_type = 0;
    uint32_t file_id = 0;
    uint32_t start_block = 0;  // first file block the record describes
};
std::optional<ExtentsKey> decode_extents_key(Bytes record);
// The extents of an extents-overflow leaf record, up to the first empty one.
std::vector<Extent> decode_extent_record(Bytes data);

// ---- Journal info block --------------------------------------------------------

struct JournalInfo {
    uint32_t flags = 0;
    uint64_t offset = 0, size = 0;
};
JournalInfo decode_journal_info(Bytes block);
inline constexpr uint32_t kJournalInFs = 0x1;
inline constexpr uint32_t kJournalOnOtherDevice = 0x2;

}  // namespace hplus
