// Decoding the HFS Plus structures named in hplus_format.h.
#include "hplus_format.h"

#include <algorithm>
#include <bit>

namespace hplus {

// The sum is 64-bit because eight 32-bit counts can exceed 32 bits. Comparing it with total_blocks
// tells needs_overflow whether the fork goes on in the extents overflow file: extents of 10 and 5
// blocks with a total of 40 leave 25 blocks to find there.
uint64_t ForkData::extent_blocks() const {
    uint64_t blocks = 0;
    for (const Extent& e : extents) {
        if (e.block_count == 0) break;
        blocks += e.block_count;
    }
    return blocks;
}

// Does no bounds check of its own: fields past the end of the data read as 0, so a cut-off fork
// ends in empty extents.
ForkData decode_fork(Bytes data, size_t at) {
    ForkData fork;
    fork.logical_size = be64(data, at);
    fork.clump_size = be32(data, at + 8);
    fork.total_blocks = be32(data, at + 12);
    for (size_t i = 0; i < fork.extents.size(); ++i) {
        fork.extents[i].start_block = be32(data, at + 16 + i * 8);
        fork.extents[i].block_count = be32(data, at + 20 + i * 8);
    }
    return fork;
}

// Decodes without judging; test_volume_header does the checking. The five forks lie 80 bytes
// apart, and the last ends at 432 + 80 = 512, exactly kHeaderBytes.
VolumeHeader decode_volume_header(Bytes h) {
    VolumeHeader v;
    v.signature = be16(h, 0);
    v.version = be16(h, 2);
    v.volume_attributes = be32(h, 4);
    v.journal_info_block = be32(h, 12);
    v.create_date = be32(h, 16);
    v.file_count = be32(h, 32);
    v.folder_count = be32(h, 36);
    v.block_size = be32(h, 40);
    v.total_blocks = be32(h, 44);
    v.free_blocks = be32(h, 48);
    v.next_catalog_id = be32(h, 64);
    v.allocation = decode_fork(h, 112);
    v.extents = decode_fork(h, 192);
    v.catalog = decode_fork(h, 272);
    v.attributes = decode_fork(h, 352);
    v.startup = decode_fork(h, 432);
    return v;
}

uint32_t test_volume_header(Bytes header) {
    if (header.size() < kHeaderBytes) return 0;
    const VolumeHeader v = decode_volume_header(header);
    // Other code multiplies by the block size and derives a shift from it, so zero and sizes that
    // are not powers of two are refused before the signature counts.
    if (v.block_size < 512 || !std::has_single_bit(v.block_size)) return 0;
    if (v.signature == 0x482B && v.version == 4) return kTypeHfsPlus;  // "H+"
    if (v.signature == 0x4858 && v.version == 5) return kTypeHfsx;     // "HX"
    return 0;
}

NodeDescriptor decode_node_descriptor(Bytes node) {
    NodeDescriptor d;
    d.forward = be32(node, 0);
    d.backward = be32(node, 4);
    d.kind = static_cast<int8_t>(u8(node, 8));
    d.height = u8(node, 9);
    d.record_count = be16(node, 10);
    return d;
}

// The header record is the first record of the header node, so its fields count from the end of
// the node descriptor.
HeaderRecord decode_header_record(Bytes node) {
    constexpr size_t at = kNodeDescriptorBytes;
    HeaderRecord r;
    r.tree_depth = be16(node, at);
    r.root_node = be32(node, at + 2);
    r.leaf_records = be32(node, at + 6);
    r.first_leaf = be32(node, at + 10);
    r.last_leaf = be32(node, at + 14);
    r.node_size = be16(node, at + 18);
    r.max_key_length = be16(node, at + 20);
    r.total_nodes = be32(node, at + 22);
    r.free_nodes = be32(node, at + 26);
    r.attributes = be32(node, at + 38);
    return r;
}

// JournalScan::run relies on this before dividing the node into 512-byte units; a size of 0 would
// give nodes of no units.
bool sound_node_size(uint32_t node_size) {
    return node_size >= 512 && node_size <= 32768 && std::has_single_bit(node_size);
}

// The offset table grows backwards from the node's end and has one entry more than there are
// records, the last being the start of the free space. In a 4096-byte node with 3 records the
// table starts at 4088, record 0's offset is at 4094 and its end, record 1's offset, at 4092.
Bytes node_record(Bytes node, uint32_t record_count, uint32_t index) {
    const size_t table_bytes = 2 * (size_t{record_count} + 1);
    if (index >= record_count || node.size() < kNodeDescriptorBytes + table_bytes) return {};
    const size_t table_start = node.size() - table_bytes;
    const size_t start = be16(node, node.size() - 2 * (size_t{index} + 1));
    const size_t end = be16(node, node.size() - 2 * (size_t{index} + 2));
    if (start < kNodeDescriptorBytes || end < start || end > table_start) return {};
    return node.subspan(start, end - start);
}

// One bad offset spoils two records, as it ends one and starts the next: if record 2's offset
// points past the table, record 1 is already empty and the result is 1.
uint32_t readable_records(Bytes node, uint32_t record_count) {
    uint32_t i = 0;
    while (i < record_count && !node_record(node, record_count, i).empty()) ++i;
    return i;
}

Bytes record_data(Bytes record) {
    if (record.size() < 2) return {};
    size_t at = 2 + size_t{be16(record, 0)};
    // A key of 7 bytes ends at byte 9, so its data starts at 10.
    at += at & 1;
    if (at > record.size()) return {};
    return record.subspan(at);
}

// A record too short gives nullopt, because be32 would read it as 0 and pass for a node number.
std::optional<uint32_t> index_child(Bytes record) {
    const Bytes data = record_data(record);
    if (data.size() < 4) return std::nullopt;
    return be32(data, 0);
}

std::optional<CatalogKey> decode_catalog_key(Bytes record) {
    const size_t key_length = be16(record, 0);
    // Six bytes are the least a key holds: the 4-byte parent id and the 2-byte name length. That
    // is the form of a key with an empty name.
    if (key_length < 6 || record.size() < 2 + key_length) return std::nullopt;
    const size_t length = be16(record, 6);
    // The name must fit the key, not just the record, or data bytes would be read as name units. A
    // name of 5 units needs a key length of at least 16.
    if (6 + 2 * length > key_length || length > 255) return std::nullopt;
    CatalogKey key;
    key.parent_id = be32(record, 2);
    key.name.reserve(length);
    for (size_t i = 0; i < length; ++i) key.name.push_back(static_cast<uint16_t>(be16(record, 8 + 2 * i)));
    return key;
}

std::optional<CatalogRecord> decode_catalog_record(Bytes data) {
    CatalogRecord r;
    r.type = be16(data, 0);
    // No span reaches SIZE_MAX, so thread records and unknown types fail the size test below
    // without a case of their own.
    const size_t needed = r.type == kFolderRecord ? 88 : r.type == kFileRecord ? 248 : SIZE_MAX;
    if (data.size() < needed) return std::nullopt;
    r.id = be32(data, 8);
    r.create_date = be32(data, 12);
    r.modify_date = be32(data, 16);
    r.text_encoding = be32(data, 80);
    if (r.type == kFileRecord) {
        r.data = decode_fork(data, 88);
        r.resource = decode_fork(data, 168);
    }
    return r;
}

namespace {

// The ':' replacement comes before the binary test, so it holds for both orders. Upper case moves
// up by 0x20, 'A' (0x41) to 0x61; 0xD7 is left out because it is the multiplication sign, not a
// letter.
uint32_t folded(uint32_t unit, bool binary) {
    if (unit == ':') unit = '/';
    if (binary) return unit;
    if ((unit >= 'A' && unit <= 'Z') || (unit >= 0xC0 && unit <= 0xDE && unit != 0xD7)) return unit + 0x20;
    return unit;
}

}  // namespace

// An empty name sorts before all others of its parent, which is why a folder's children follow its
// thread record. The mode can reverse an order: "Zoo" comes after "apple" when folded, but before
// it in binary, as 'Z' is 0x5A and 'a' 0x61.
int compare_catalog_keys(const CatalogKey& a, const CatalogKey& b, bool binary) {
    if (a.parent_id != b.parent_id) return a.parent_id < b.parent_id ? -1 : 1;
    const size_t common = std::min(a.name.size(), b.name.size());
    for (size_t i = 0; i < common; ++i) {
        const uint32_t x = folded(a.name[i], binary), y = folded(b.name[i], binary);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.name.size() == b.name.size()) return 0;
    return a.name.size() < b.name.size() ? -1 : 1;
}

// The length field counts the 10 bytes after itself, so the whole key takes 12. Byte 3 is skipped
// as padding between fork type and file id.
std::optional<ExtentsKey> decode_extents_key(Bytes record) {
    if (record.size() < 12 || be16(record, 0) < 10) return std::nullopt;
    ExtentsKey key;
    key.fork_type = u8(record, 2);
    key.file_id = be32(record, 4);
    key.start_block = be32(record, 8);
    return key;
}

std::vector<Extent> decode_extent_record(Bytes data) {
    std::vector<Extent> extents;
    // A short record gives just the extents that lie wholly inside it: 20 bytes hold two.
    for (size_t i = 0; i < 8 && (i + 1) * 8 <= data.size(); ++i) {
        const Extent e{be32(data, i * 8), be32(data, i * 8 + 4)};
        if (e.block_count == 0) break;
        extents.push_back(e);
    }
    return extents;
}

JournalInfo decode_journal_info(Bytes block) {
    JournalInfo j;
    j.flags = be32(block, 0);
    j.offset = be64(block, 36);
    j.size = be64(block, 44);
    return j;
}

}  // namespace hplus
