// The folder index: folder entries by file_id, for parent look-ups. A flat
// array while the id range is small, otherwise hashed buckets of chunks.
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "tree_builder.h"

namespace {

// Finds a folder's entry by its file_id, so that find_parent can link an entry to its parent.
// create_folder_index chooses the form from the largest id and records it in dir_form, which
// adding, finding and freeing then follow: ids up to 0x200000 index one pointer array directly,
// larger ranges go through chains of chunks. The index borrows the entries and frees only its own
// arrays and chunks. Folders added before it is created are ignored.
constexpr uint64_t kFlatLimitBytes = 0x800000;  // max_id x 4 up to 8 MiB: flat
constexpr uint32_t kBuckets = 0x20000;
constexpr uint32_t kChunkEntries = 32;
constexpr int kMaxParentDepth = 259;

struct DirChunk {
    DirChunk* next;
    uint32_t count;
    qv_scan_file_info* entries[kChunkEntries];
};

qv_scan_file_info** flat_slots(qv_file_system_init_info* inst) {
    return static_cast<qv_scan_file_info**>(inst->dir_primary);
}
// In the hashed form dir_primary holds the tail chunk of each bucket, for appending, and
// dir_first_chunks the head, for searching. In the flat form dir_primary is the entry array
// itself, so dir_form decides which view is valid.
DirChunk** last_chunks(qv_file_system_init_info* inst) { return static_cast<DirChunk**>(inst->dir_primary); }
DirChunk** first_chunks(qv_file_system_init_info* inst) { return static_cast<DirChunk**>(inst->dir_first_chunks); }

// Whether the parent chain from `entry` up is free of cycles and not deeper
// than the limit.
bool parent_chain_sound(const qv_scan_file_info* entry) {
    // Room for the entry and 259 parents: a 261st link arrives with depth 260 and is refused
    // before it is stored.
    const qv_scan_file_info* visited[kMaxParentDepth + 1];
    int depth = 0;
    for (const qv_scan_file_info* at = entry; at != nullptr; at = at->parent) {
        for (int i = 0; i < depth; ++i) {
            if (visited[i] == at) return false;
        }
        if (depth > kMaxParentDepth) return false;
        visited[depth++] = at;
    }
    return true;
}

qv_scan_file_info* find_hashed(qv_file_system_init_info* inst, uint64_t id) {
    for (DirChunk* chunk = first_chunks(inst)[id % kBuckets]; chunk != nullptr; chunk = chunk->next) {
        for (uint32_t i = 0; i < chunk->count && i < kChunkEntries; ++i) {
            if (chunk->entries[i] == nullptr) return nullptr;
            if (chunk->entries[i]->file_id == id) return chunk->entries[i];
        }
    }
    return nullptr;
}

}  // namespace

bool create_folder_index(qv_file_system_init_info* inst, uint64_t max_id) {
    free_folder_index(inst);
    if (max_id <= kFlatLimitBytes / 4) {
        // One slot per id from 0 to max_id.
        inst->dir_primary = std::calloc(max_id + 1, sizeof(qv_scan_file_info*));
        inst->dir_form = 0;
        inst->dir_max_id = max_id;
        return inst->dir_primary != nullptr;
    }
    inst->dir_primary = std::calloc(kBuckets, sizeof(DirChunk*));
    inst->dir_first_chunks = std::calloc(kBuckets, sizeof(DirChunk*));
    inst->dir_form = 1;
    inst->dir_max_id = max_id;
    if (inst->dir_primary != nullptr && inst->dir_first_chunks != nullptr) return true;
    free_folder_index(inst);
    return false;
}

// Ids 0x20000 apart share a bucket: 0x200001 and 0x220001 both land in bucket 1. A second folder
// with the same id replaces the first in the flat form, while a hashed search keeps returning the
// earlier one.
void add_to_folder_index(qv_file_system_init_info* inst, qv_scan_file_info* folder) {
    if (inst == nullptr || folder == nullptr || inst->dir_primary == nullptr) return;
    if ((qv_entry_flags(folder) & QV_FLAG_NOT_INDEXED) != 0 || folder->file_id == QV_ID_UNKNOWN) return;
    uint64_t id = folder->file_id;
    if (inst->dir_form == 0) {
        if (id <= inst->dir_max_id) flat_slots(inst)[id] = folder;  // ids past the range have no slot
        return;
    }
    uint64_t bucket = id % kBuckets;
    DirChunk* last = last_chunks(inst)[bucket];
    if (last == nullptr || last->count == kChunkEntries) {
        auto* chunk = static_cast<DirChunk*>(std::calloc(1, sizeof(DirChunk)));
        if (chunk == nullptr) return;
        if (last == nullptr) {
            first_chunks(inst)[bucket] = chunk;
        } else {
            last->next = chunk;
        }
        last_chunks(inst)[bucket] = chunk;
        last = chunk;
    }
    last->entries[last->count++] = folder;
}

qv_scan_file_info* find_in_folder_index(qv_file_system_init_info* inst, uint64_t id) {
    if (inst == nullptr || inst->dir_primary == nullptr) return nullptr;
    if (inst->dir_form == 0) return id <= inst->dir_max_id ? flat_slots(inst)[id] : nullptr;
    return find_hashed(inst, id);
}

void free_folder_index(qv_file_system_init_info* inst) {
    if (inst == nullptr) return;
    if (inst->dir_form == 1 && inst->dir_first_chunks != nullptr) {
        // The chains start in dir_first_chunks, so they are walked before that array is freed.
        for (uint32_t bucket = 0; bucket < kBuckets; ++bucket) {
            for (DirChunk* chunk = first_chunks(inst)[bucket]; chunk != nullptr;) {
                DirChunk* next = chunk->next;
                std::free(chunk);
                chunk = next;
            }
        }
    }
    std::free(inst->dir_primary);
    std::free(inst->dir_first_chunks);
    inst->dir_primary = inst->dir_first_chunks = nullptr;
    inst->dir_form = 0;
    inst->dir_max_id = 0;
}

// Returns 0 with entry->parent set, 1 when the parent is not indexed and its id is above
// largest_id, and otherwise 2. With largest_id 400, a missing parent 500 gives 1 and a missing
// parent 300 gives 2.
int find_parent(qv_file_system_init_info* inst, qv_scan_file_info* entry) {
    if (inst == nullptr || entry == nullptr) return 2;
    // The builder adds folders to the index under the tree lock.
    qv_lock_enter(&inst->tree_lock);
    bool in_range = entry->parent_id <= __atomic_load_n(&inst->largest_id, __ATOMIC_RELAXED);
    qv_scan_file_info* parent = find_in_folder_index(inst, entry->parent_id);
    int result = 0;
    if (parent == nullptr) {
        result = in_range ? 2 : 1;
    } else {
        // Linked before the check because parent_chain_sound starts at the entry and must walk
        // through the new link. A refused link is taken back while the lock is still held.
        entry->parent = parent;
        // Damaged file systems can describe cycles; a cycle in the tree would
        // hang every walk up the parents.
        if (!parent_chain_sound(entry)) {
            entry->parent = nullptr;
            result = -1;
        }
    }
    qv_lock_leave(&inst->tree_lock);
    if (result == -1) {
        QV_LOG(QV_LOG_BAD_SELECTOR, 2, kTreeModule,
               "folder %" PRIu64
               " would become a parent of itself (a loop in damaged metadata); the entry stays unfiled",
               parent->file_id);
        return 2;
    }
    return result;
}
