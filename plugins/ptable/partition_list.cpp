/*
 * Builds the circular list of partition entries that hangs from a disk head, and takes it down
 * again. build_partition_list readies the sentinel, then allocates, fills and appends entries one
 * by one, undoing its own additions if an allocation fails. It relies on the layout's order: a
 * container must precede the entries inside it, as sort_entries leaves them.
 */
#include "partition_list.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "logsetup.h"
#include "utf_codec.h"

namespace ptable {
namespace {

void prepare_head(disk_partition* head, uint8_t dev) {
    partition* sentinel = &head->sentinel;
    // Null links mean the ring is not set up yet; an existing ring keeps its entries.
    if (sentinel->next == nullptr || sentinel->prev == nullptr) sentinel->next = sentinel->prev = sentinel;
    if (head->list == nullptr) head->list = sentinel;
    if (head->plan == nullptr) head->plan = sentinel;
    sentinel->current_head = sentinel;
    sentinel->dev = dev;
    head->dev = dev;
}

void link_tail(partition* sentinel, partition* entry) {
    entry->next = sentinel;
    entry->prev = sentinel->prev;
    // sentinel->prev is still the old tail here, so it must be overwritten last. In an empty ring
    // the old tail is the sentinel itself, and this sets its next pointer.
    sentinel->prev->next = entry;
    sentinel->prev = entry;
}

}  // namespace

void copy_text(char (&field)[128], const std::string& text) {
    std::memset(field, 0, sizeof field);
    // At most 127 bytes are copied, so the last byte keeps its zero from the memset.
    const size_t length = common::utf::utf8_prefix(text, sizeof field - 1);  // whole characters only
    std::memcpy(field, text.data(), length);
}

bool build_partition_list(disk_partition* head, uint8_t dev, const TableLayout& layout, const char* function,
                          std::vector<partition*>* entries) {
    prepare_head(head, dev);
    partition* sentinel = &head->sentinel;
    // The ordinal continues after entries already in the list (none, normally).
    size_t ordinal = 0;
    for (partition* p = sentinel->next; p != sentinel && ordinal < kMaxListEntries; p = p->next) ++ordinal;
    std::vector<partition*> added;
    partition* container = nullptr;
    for (const TableEntry& entry : layout.entries) {
        if (ordinal >= kMaxListEntries) break;
        auto* p = static_cast<partition*>(qv_malloc(sizeof(partition)));
        if (p == nullptr) {
            qv_log_error_write(QV_LOG_ALLOC, 0, "ptable", function, "device %u: no memory for partition list entry %zu",
                               dev, ordinal);
            // Entries that were in the list before this call stay, and the caller's vector is left
            // untouched.
            for (partition* undo : added) {
                undo->prev->next = undo->next;
                undo->next->prev = undo->prev;
                qv_free(undo);
            }
            return false;
        }
        // The cap of 256 entries keeps ordinals within 0 to 255, so the cast loses nothing.
        p->ordinal = static_cast<uint8_t>(ordinal++);
        p->current_head = sentinel;
        p->dev = dev;
        copy_text(p->text_a, entry.text_a);
        copy_text(p->text_b, entry.text_b);
        par_info& info = p->par_info;
        info.dev = dev;
        info.kind = entry.kind;
        info.start = entry.start;
        info.length = entry.length;
        info.reserve = entry.reserve;
        // Logical partitions and the free space inside a container point at it.
        bool inside = container != nullptr && entry.start >= container->par_info.start &&
                      entry.end() <= container->par_info.start + container->par_info.length;
        if (entry.kind == QV_PART_CONTAINER) {
            // Stays current until the next container; the range test above keeps free space behind
            // it from being linked to it.
            container = p;
        } else if (inside && (entry.kind == QV_PART_LOGICAL || entry.is_gap())) {
            info.link = container;
        }
        link_tail(sentinel, p);
        added.push_back(p);
    }
    if (entries != nullptr) *entries = std::move(added);
    return true;
}

void free_partition_list(disk_partition* head) {
    partition* sentinel = &head->sentinel;
    if (sentinel->next == nullptr) return;
    partition* p = sentinel->next;
    while (p != sentinel && p != nullptr) {
        // Read before the entry is freed, because p must not be used afterwards.
        partition* next = p->next;
        qv_free(p);
        p = next;
    }
    // Leaves an empty ring, so the head can be filled or freed again.
    sentinel->next = sentinel->prev = sentinel;
}

}  // namespace ptable
