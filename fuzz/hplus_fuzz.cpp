// Fuzz target: the HFS+ volume-header test and the B-tree node parser. The
// input is tested as a volume header, then walked as a B-tree node: its
// descriptor, every record, catalog and extents keys and records.
#include <cstddef>
#include <cstdint>
#include <span>

#include "hplus_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto bytes = std::as_bytes(std::span(data, size));
    const uint32_t type = hplus::test_volume_header(bytes);
    if (type != 0) {
        const hplus::VolumeHeader v = hplus::decode_volume_header(bytes);
        if (v.block_size < 512 || (v.block_size & (v.block_size - 1)) != 0) __builtin_trap();
    }
    const hplus::NodeDescriptor d = hplus::decode_node_descriptor(bytes);
    hplus::decode_header_record(bytes);
    size_t total = 0;
    for (uint32_t i = 0; i < d.record_count; ++i) {
        const hplus::Bytes record = hplus::node_record(bytes, d.record_count, i);
        if (record.empty()) break;
        if (record.data() < bytes.data() || record.data() + record.size() > bytes.data() + bytes.size())
            __builtin_trap();
        if (const auto key = hplus::decode_catalog_key(record)) total += key->name.size();
        if (const auto r = hplus::decode_catalog_record(hplus::record_data(record))) total += r->data.extent_blocks();
        if (hplus::decode_extents_key(record)) total += hplus::decode_extent_record(hplus::record_data(record)).size();
        hplus::index_child(record);
    }
    return total == SIZE_MAX ? 1 : 0;
}
