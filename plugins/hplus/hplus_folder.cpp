// Folder contents: the children of one folder read straight from the live
// catalog. The folder's thread record (key: the folder id, empty name) is
// searched; the children's records follow it in key order, possibly over
// several leaf nodes joined by their forward links. Each leaf is read at
// most once, so a damaged chain ends the list instead of looping; a damaged
// node is logged once per mount, not at every listing that meets it.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "hplus_volume.h"

namespace hplus {
namespace {

constexpr size_t kNameUnits = sizeof(qv_hfsplus_dir_item::name) / 2;

// A list item for one leaf record, or null when it cannot be allocated.
qv_hfsplus_dir_item* make_item(Bytes record, const CatalogKey& key, uint32_t id) {
    auto* item = static_cast<qv_hfsplus_dir_item*>(qv_malloc(sizeof(qv_hfsplus_dir_item)));
    if (item == nullptr) return nullptr;
    std::memset(item, 0, sizeof(*item));
    item->record = static_cast<uint8_t*>(qv_malloc(static_cast<uint32_t>(record.size())));
    if (item->record == nullptr) {
        qv_free(item);
        return nullptr;
    }
    std::memcpy(item->record, record.data(), record.size());
    item->record_len = static_cast<uint32_t>(record.size());
    item->folder_id = id;
    const size_t units = std::min(key.name.size(), kNameUnits);
    item->name_len = static_cast<uint32_t>(units);
    // The key's name bytes are copied as stored: they follow the 8-byte
    // key head (key length, parent id, name length).
    std::memcpy(item->name, record.data() + 8, units * 2);
    return item;
}

class ChildList {
public:
    ChildList(const par_info* par, const Volume& v, uint32_t folder) : par_(par), v_(v), folder_(folder) {}
    ~ChildList() { qv_hfsplus_free_dir_entry_data(head_); }

    // Collects the records from record `index` of leaf n on.
    void collect(uint32_t n, uint32_t index);
    qv_hfsplus_dir_item* release() { return std::exchange(head_, nullptr); }

private:
    enum class Take { more, end, damaged };
    // end when the record's parent is another folder (the end of the list).
    Take take(Bytes record);

    const par_info* par_;
    const Volume& v_;
    uint32_t folder_;
    qv_hfsplus_dir_item* head_ = nullptr;
    qv_hfsplus_dir_item** tail_ = &head_;
};

void ChildList::collect(uint32_t n, uint32_t index) {
    const Tree& tree = v_.catalog;
    std::unordered_set<uint32_t> seen;
    std::vector<std::byte> buffer;
    for (; n != 0; index = 0) {
        if (!seen.insert(n).second) {
            report_node(v_, tree, n, "visited twice (a loop); the list ends");
            return;
        }
        if (!read_node(par_, v_, tree, n, buffer)) return;  // reported there
        const Bytes node(buffer);
        const NodeDescriptor d = decode_node_descriptor(node);
        if (d.kind != kNodeLeaf) {
            report_node(v_, tree, n, "not a leaf node; the list ends");
            return;
        }
        const uint32_t readable = readable_records(node, d.record_count);
        for (uint32_t i = index; i < readable; ++i) {
            const Take taken = take(node_record(node, d.record_count, i));
            if (taken == Take::end) return;
            if (taken == Take::damaged) report_node(v_, tree, n, "a damaged catalog key; skipped");
        }
        if (readable < d.record_count) {
            report_node(v_, tree, n, "a record offset leaves the node; the list ends");
            return;
        }
        n = d.forward;
    }
}

ChildList::Take ChildList::take(Bytes record) {
    const std::optional<CatalogKey> key = decode_catalog_key(record);
    if (!key) return Take::damaged;
    if (key->parent_id != folder_) return Take::end;
    const std::optional<CatalogRecord> r = decode_catalog_record(record_data(record));
    if (!r) return Take::more;  // not a folder or file record: nothing to list
    qv_hfsplus_dir_item* item = make_item(record, *key, r->id);
    if (item == nullptr) {
        QV_LOG(QV_LOG_MISSING, 2, kModule, "folder %" PRIu32 ": no memory for an item of its list; the list ends there",
               folder_);
        return Take::end;
    }
    *tail_ = item;
    tail_ = &item->next;
    return Take::more;
}

}  // namespace

qv_hfsplus_dir_item* qv_hfsplus_get_dir_entry_data(qv_file_system_init_info* inst, uint64_t folder_id) {
    QvGuard guard("qv_hfsplus_get_dir_entry_data");
    const Volume* v = volume_of(inst);
    if (v == nullptr || inst->partition == nullptr) return nullptr;
    std::optional<CatalogPosition> at;
    if (folder_id <= UINT32_MAX)
        at = search_catalog(inst->partition, *v, CatalogKey{static_cast<uint32_t>(folder_id), {}});
    if (!at || !at->exact) {
        QV_LOG(QV_LOG_MISSING, 2, kModule, "folder %" PRIu64 " is not found in the catalog: nothing listed", folder_id);
        return nullptr;
    }
    ChildList list(inst->partition, *v, static_cast<uint32_t>(folder_id));
    list.collect(at->node, at->index + 1);
    return list.release();
}

}  // namespace hplus

void qv_hfsplus_free_dir_entry_data(qv_hfsplus_dir_item* list) {
    while (list != nullptr) {
        qv_hfsplus_dir_item* next = list->next;
        qv_free(list->record);
        qv_free(list);
        list = next;
    }
}
