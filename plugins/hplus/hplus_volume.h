// The HFS+ plug-in's internal interface: the instance, device reads, the
// B-tree files mapped through their fork extents, and the functions behind
// the method tables.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "hplus_format.h"
#include "hplusvol.h"
#include "volfw.h"

namespace hplus {

inline constexpr const char* kModule = "hplusvol";
// Deepest B-tree walked when a header's depth is missing or absurd.
inline constexpr uint32_t kMaxTreeDepth = 32;

// One B-tree file: its fork mapped to volume blocks (the extents of the
// fork data record, continued by extents-overflow records) and its header.
struct Tree {
    const char* name = "";
    uint32_t file_id = 0;
    std::vector<Extent> extents;
    uint64_t mapped_bytes = 0;  // bytes the extents cover
    HeaderRecord header;
    bool valid = false;
    // Nodes that can be read: inside the header's count and the extents.
    uint32_t node_limit() const;
};

// The B-tree nodes found damaged on a volume. The scan's walk, every catalog
// search (the journal pass makes one per old record) and every folder
// listing may come back to the same node; it is logged the first time only.
class DamagedNodes {
public:
    // True the first time node n of the tree is named.
    bool first_report(const Tree& tree, uint32_t n);

private:
    std::mutex mutex_;
    std::unordered_set<uint64_t> reported_;  // tree file id << 32 | node
};

struct Volume {
    VolumeHeader header;
    uint32_t block_size = 0;
    uint64_t total_blocks = 0;  // blocks that lie inside the partition
    std::vector<Extent> allocation;
    Tree extents, catalog, attributes;
    mutable DamagedNodes damaged;
};

// The instance: the framework's common part, then the volume.
struct HplusInstance {
    qv_file_system_init_info common;
    Volume* volume;
};

// The volume of an HFS+ or HFSX instance; null for anything else.
Volume* volume_of(const qv_file_system_init_info* inst);

// ---- Device (hplus_volume.cpp) --------------------------------------------

// Reads bytes at an offset of the partition; a read leaving the partition
// is refused. True when all `out.size()` bytes were read.
bool read_partition(const par_info* par, uint64_t offset, std::span<std::byte> out, const char* function);
// Reads bytes of a fork at a byte offset inside the fork, through its
// extents. False when the range is not mapped or a read fails.
bool read_fork(const par_info* par, const Volume& v, const std::vector<Extent>& extents, uint64_t offset,
               std::span<std::byte> out, const char* function);

// ---- B-trees (hplus_btree.cpp) --------------------------------------------

// Logs "<tree> tree node n: why" unless node n of the tree was named before.
void report_node(const Volume& v, const Tree& tree, uint32_t n, const char* why);
// Reads node n of a tree; false (reported) when n is outside the tree file
// or cannot be read.
bool read_node(const par_info* par, const Volume& v, const Tree& tree, uint32_t n, std::vector<std::byte>& node);
// Reads the header node of a tree whose extents are set.
bool open_tree(const par_info* par, const Volume& v, Tree& tree);
// The extents-overflow records of a fork, ordered by their first file
// block: (first file block, extents).
struct OverflowRecord {
    uint32_t first_block = 0;
    std::vector<Extent> extents;
};
std::vector<OverflowRecord> overflow_records(const par_info* par, const Volume& v, uint32_t file_id,
                                             uint32_t fork_type);
// The full extent list of a fork: its record's extents, then overflow ones
// when the record's extents hold fewer blocks than the fork's total.
std::vector<Extent> fork_extents(const par_info* par, const Volume& v, uint32_t file_id, uint32_t fork_type,
                                 const ForkData& fork);

// What a visitor of the leaf walk made of a record.
enum class Visit { taken, damaged, stop };
// Calls visit(record) for every record of every leaf reached from the root
// through index nodes; each node is read once, depth is bounded, damaged
// nodes and records (those the visitor calls damaged) are reported and
// skipped. Returns false when the visitor stopped the walk.
bool walk_leaves(const par_info* par, const Volume& v, const Tree& tree, const std::function<Visit(Bytes)>& visit);

// Where a key-ordered search of the catalog ended: the leaf node, the index
// of the first record not smaller than the key (the record count when
// there is none), and whether that record's key is the one searched.
struct CatalogPosition {
    uint32_t node = 0, index = 0;
    bool exact = false;
};
// Searches the catalog from its root through index nodes, bounded like
// the walk; nullopt when no leaf can hold the key or a node is damaged.
std::optional<CatalogPosition> search_catalog(const par_info* par, const Volume& v, const CatalogKey& key);
// Whether the live catalog still holds the thread record of an id.
bool catalog_has_id(const par_info* par, const Volume& v, uint32_t id);

// ---- Journal (hplus_journal.cpp) ------------------------------------------------

// The journal inside the volume: byte offset and size, both inside the
// partition.
struct JournalArea {
    uint64_t offset = 0, size = 0;
    uint64_t units() const { return size / 512; }
};
// The journal of a journaled volume; nullopt (logged when the volume says
// it is journaled) without one.
std::optional<JournalArea> journal_area(const par_info* par, const Volume& v);

// A folder or file record found in an old catalog leaf node of the journal.
struct JournalItem {
    CatalogKey key;
    CatalogRecord record;
};
// Reads the journal in 512-byte units, recognises old catalog leaf nodes
// and returns their folder and file records whose ids no longer exist in
// the live catalog, the newest copy (by content modification date) of
// each id, ordered by id. advance(units) is called as the reading moves
// on and returns false to stop. Empty when a journal read fails.
std::vector<JournalItem> journal_items(const par_info* par, const Volume& v, const JournalArea& area,
                                       const std::function<bool(uint64_t)>& advance);

// ---- Methods -------------------------------------------------------------------

int probe_hfsplus_volume(uint8_t dev, uint64_t offset, uint32_t* type);
int qv_hfsplus_init(par_info* par);
void qv_free_hplusvol(qv_file_system_init_info* inst);
void qv_hfsplus_parse_time(const qv_scan_file_info* entry, qv_entry_time* out);
filesys* methods_for_type(uint32_t type);
int qv_hfsplus_log_and_normal_scan_file(qv_file_system_init_info* inst, scan_request* request);
int hplus_parent_filter(qv_scan_file_info* entry, void* context);
qv_file_system_init_info* qv_hfsplus_create_df(par_info* par, qv_scan_file_info* entry, uint16_t* handle);
// Folder contents (filesys slot 7): the children of a folder id as a
// qv_hfsplus_dir_item list in key order; null when the folder's thread
// record is not found or it has no readable children.
qv_hfsplus_dir_item* qv_hfsplus_get_dir_entry_data(qv_file_system_init_info* inst, uint64_t folder_id);

}  // namespace hplus
