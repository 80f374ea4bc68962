// The journal pass: a journaled volume's journal still holds old copies of
// catalog nodes written before later changes. Read as raw 512-byte units,
// the copies of catalog leaf nodes give back the folder and file records of
// items deleted since; those whose id the live catalog no longer knows are
// kept, the newest copy of each id.
#include <algorithm>
#include <cinttypes>
#include <map>
#include <unordered_map>

#include "hplus_volume.h"

namespace hplus {
namespace {

constexpr uint64_t kUnit = 512;
// The journal is read through a window of this many units (1 MiB).
constexpr uint64_t kWindowUnits = 2048;

class JournalScan {
public:
    JournalScan(const par_info* par, const Volume& v, const JournalArea& area,
                const std::function<bool(uint64_t)>& advance)
        : par_(par), v_(v), area_(area), advance_(advance), node_size_(v.catalog.header.node_size) {}
    std::vector<JournalItem> run();

private:
    // The node at unit p, read through the window; empty when a read fails.
    Bytes node_at(uint64_t p);
    // Looks at a candidate leaf node; returns the units to advance.
    uint64_t take_node(Bytes node);
    // A record of a node that passed the checks: a plausible folder or file.
    void take_record(Bytes raw);
    bool plausible_file(const CatalogRecord& r) const;
    void offer(JournalItem item);
    bool live(uint32_t id);

    const par_info* par_;
    const Volume& v_;
    const JournalArea area_;
    const std::function<bool(uint64_t)>& advance_;
    const uint32_t node_size_;
    std::vector<std::byte> window_;
    uint64_t window_first_ = 0;  // first unit in the window
    std::map<uint32_t, JournalItem> newest_;
    std::unordered_map<uint32_t, bool> live_;
};

Bytes JournalScan::node_at(uint64_t p) {
    const uint64_t node_units = node_size_ / kUnit;
    const uint64_t window_units = window_.size() / kUnit;
    if (window_.empty() || p < window_first_ || p + node_units > window_first_ + window_units) {
        const uint64_t units = std::min(std::max(kWindowUnits, 4 * node_units), area_.units() - p);
        window_.assign(units * kUnit, std::byte{0});
        window_first_ = p;
        if (!read_partition(par_, area_.offset + p * kUnit, window_, ::qv::LogFunctionText(__func__).text)) {
            QV_LOG(QV_LOG_READ, 2, kModule,
                   "the journal cannot be read at byte %" PRIu64 " of the volume; the journal scan stops there",
                   area_.offset + p * kUnit);
            window_.clear();
            return {};
        }
    }
    return Bytes(window_).subspan((p - window_first_) * kUnit, node_size_);
}

uint64_t JournalScan::take_node(Bytes node) {
    const uint64_t whole = node_size_ / kUnit;
    const uint32_t count = decode_node_descriptor(node).record_count;
    // A leaf node's records start right after its descriptor.
    if (count == 0 || kNodeDescriptorBytes + 2 * (size_t{count} + 1) > node.size() ||
        be16(node, node.size() - 2) != kNodeDescriptorBytes) {
        return 1;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const Bytes raw = node_record(node, count, i);
        if (raw.size() < 8) return 1;
        const uint32_t name_length = be16(raw, 6);
        // Catalog leaf keys are exactly their name long; other trees' leaf
        // nodes (extents, attributes) fail here and are passed over whole.
        if (be16(raw, 0) != 6 + 2 * name_length) return whole;
        const uint32_t type = be16(record_data(raw), 0);
        if (name_length >= 1 && name_length <= 255 && (type < 1 || type > 4)) return 1;
    }
    for (uint32_t i = 0; i < count; ++i) take_record(node_record(node, count, i));
    return whole;
}

bool JournalScan::plausible_file(const CatalogRecord& r) const {
    const ForkData& f = r.data;
    if (f.logical_size == 0 || f.total_blocks == 0) return false;
    if (f.logical_size > uint64_t{f.total_blocks} * v_.block_size || f.extent_blocks() > f.total_blocks) return false;
    for (const Extent& e : f.extents) {
        if (e.block_count == 0) break;
        if (uint64_t{e.start_block} + e.block_count > v_.total_blocks) return false;
    }
    return true;
}

void JournalScan::take_record(Bytes raw) {
    std::optional<CatalogKey> key = decode_catalog_key(raw);
    if (!key || key->name.empty()) return;  // thread records have no name
    const std::optional<CatalogRecord> r = decode_catalog_record(record_data(raw));
    if (!r || r->id < kFirstUserId) return;
    if (r->type == kFileRecord && !plausible_file(*r)) {
        QV_LOG(QV_LOG_UNUSUAL, 3, kModule,
               "an old record of file %" PRIu32 " has a data fork outside the volume; skipped", r->id);
        return;
    }
    offer(JournalItem{std::move(*key), *r});
}

bool JournalScan::live(uint32_t id) {
    const auto known = live_.find(id);
    if (known != live_.end()) return known->second;
    const bool found = catalog_has_id(par_, v_, id);
    live_.emplace(id, found);
    return found;
}

void JournalScan::offer(JournalItem item) {
    const uint32_t id = item.record.id;
    if (live(id)) return;
    const auto [at, added] = newest_.try_emplace(id, item);
    // An older copy is replaced; a copy as old as the kept one adds nothing.
    if (!added && at->second.record.modify_date < item.record.modify_date) at->second = std::move(item);
}

std::vector<JournalItem> JournalScan::run() {
    if (!v_.catalog.valid || !sound_node_size(node_size_)) return {};
    const uint64_t node_units = node_size_ / kUnit;
    for (uint64_t p = 0; p + node_units <= area_.units();) {
        const Bytes node = node_at(p);
        if (node.empty()) return {};
        const NodeDescriptor d = decode_node_descriptor(node);
        const uint64_t step = d.kind == kNodeLeaf && d.height == 1 ? std::max<uint64_t>(take_node(node), 1) : 1;
        p += step;
        if (!advance_(step)) return {};
    }
    std::vector<JournalItem> items;
    items.reserve(newest_.size());
    for (auto& [id, item] : newest_) items.push_back(std::move(item));
    return items;
}

}  // namespace

std::optional<JournalArea> journal_area(const par_info* par, const Volume& v) {
    if ((v.header.volume_attributes & kJournaledBit) == 0) return std::nullopt;
    const uint64_t info_at = uint64_t{v.header.journal_info_block} * v.block_size;
    std::vector<std::byte> block(kUnit);
    if (v.header.journal_info_block == 0 || v.header.journal_info_block >= v.total_blocks ||
        !read_partition(par, info_at, block, ::qv::LogFunctionText(__func__).text)) {
        QV_LOG(QV_LOG_READ, 2, kModule,
               "the journal info block %" PRIu32 " lies outside the volume or cannot be read; journal not read",
               v.header.journal_info_block);
        return std::nullopt;
    }
    const JournalInfo info = decode_journal_info(block);
    const uint64_t volume_bytes = v.total_blocks * v.block_size;
    if ((info.flags & kJournalInFs) == 0 || (info.flags & kJournalOnOtherDevice) != 0 || info.size < kUnit ||
        info.offset > volume_bytes || info.size > volume_bytes - info.offset) {
        QV_LOG(QV_LOG_UNUSUAL, 2, kModule,
               "no journal inside the volume (flags %" PRIu32 ", %" PRIu64 " bytes at %" PRIu64 "); journal not read",
               info.flags, info.size, info.offset);
        return std::nullopt;
    }
    return JournalArea{info.offset, info.size};
}

std::vector<JournalItem> journal_items(const par_info* par, const Volume& v, const JournalArea& area,
                                       const std::function<bool(uint64_t)>& advance) {
    JournalScan scan(par, v, area, advance);
    return scan.run();
}

}  // namespace hplus
