// The scan-file tree builder: entries are packed into an accumulator and
// published in blocks (folders first, then files), linked to their parent
// folders and announced by the notification thread.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "tree_builder.h"

namespace {

// Found entries are first packed into a growable scratch area, then copied out as one allocation
// that joins the tail of a circular block list. add_to_tree drives this: it appends and counts a
// record, and once the total reaches QV_MAX_BUFFER, or on force, has build_block_records lay out
// and link the copies under the tree lock. It then wakes waiters through TreeSignal and empties
// the scratch area for reuse. Readers follow the same list block by block, and free_tree detaches
// it before the blocks are released.
constexpr size_t kMinimumArea = 64 * 1024;

struct FrameworkState {
    TreeSignal signal;
};

bool is_folder_type(uint32_t type) { return type == QV_ENTRY_FOLDER || type == QV_ENTRY_LOST_FOLDER; }

// Makes room for `bytes` more in the record area (a record longer than the
// usual limit still fits: the area grows rather than overflowing).
bool reserve_area(qv_scan_info_temp* temp, size_t bytes) {
    // Growth doubles until the record fits: with capacity 100, 90 used and 150 more needed, 200 is
    // too small and 400 is taken.
    if (temp->used + bytes <= temp->capacity) return true;
    size_t capacity = temp->capacity * 2;
    while (capacity < temp->used + bytes) capacity *= 2;
    // realloc may move the area, so a pointer into it from before this call must not be used
    // afterwards. On failure the old area and its records remain valid.
    auto* grown = static_cast<uint8_t*>(std::realloc(temp->area, capacity));
    if (grown == nullptr) return false;
    temp->area = grown;
    temp->capacity = capacity;
    return true;
}

// Appends one record (header, name, runs) to the accumulator.
qv_scan_file_info* append_record(qv_scan_info_temp* temp, const qv_scan_file_info* entry, const void* name,
                                 const qv_block_info* runs) {
    size_t bytes = qv_entry_bytes(entry->name_len, entry->file_block_sec);
    if (!reserve_area(temp, bytes)) return nullptr;
    auto* record = reinterpret_cast<qv_scan_file_info*>(temp->area + temp->used);
    // A grown area is not zeroed by realloc, so the record is cleared here. A missing name or run
    // list thus leaves zeros in its place.
    std::memset(static_cast<void*>(record), 0, bytes);
    std::memcpy(static_cast<void*>(record), entry, sizeof *record);
    // The length is computed again from the name and run counts, so callers may pass an entry
    // whose record_len is 0, as set_root_entry leaves it.
    record->record_len = qv_packed_record_len(entry->name_len, entry->file_block_sec);
    if (name != nullptr) std::memcpy(qv_entry_name(record), name, entry->name_len);
    if (runs != nullptr) {
        std::memcpy(qv_entry_runs(record), runs, sizeof(qv_block_info) * entry->file_block_sec);
    }
    temp->used += bytes;
    temp->last = reinterpret_cast<uint8_t*>(record);
    return record;
}

void count_record(qv_scan_info_temp* temp, const qv_scan_file_info* record) {
    ++temp->node_count;
    temp->total += record->record_len;
    if (!is_folder_type(record->type)) return;
    ++temp->dir_count;
    temp->dir_bytes += record->record_len;
    if (record->file_id > temp->max_dir_id) temp->max_dir_id = record->file_id;
    // Zero means that no folder has been counted yet, so the first id is taken as it is. Ids 40,
    // 12, 25 give a minimum of 40, then 12, then 12.
    temp->min_dir_id = temp->min_dir_id == 0 ? record->file_id : std::min(temp->min_dir_id, record->file_id);
}

void reset_accumulator(qv_scan_info_temp* temp) {
    // Only the used part is cleared; the area keeps its capacity for the next block.
    std::memset(temp->area, 0, temp->used);
    temp->used = 0;
    temp->last = nullptr;
    temp->total = temp->dir_bytes = temp->max_dir_id = temp->min_dir_id = 0;
    temp->dir_count = 0;
    temp->node_count = 0;
}

// Copies the accumulated records into `block`: folders forward from the
// start of the entry area, files backward from its end, one `next` chain.
void build_block_records(qv_file_system_init_info* inst, qv_scan_info_block* block, qv_scan_info_temp* temp) {
    // The entry area starts behind the folder records, and at least one slot is skipped even
    // without folders. add_to_tree sizes the block by the same rule, and the two must stay equal
    // or entries would run past the end.
    auto* entries = reinterpret_cast<uint8_t*>(block->dir_records + std::max<uint32_t>(block->dir_count, 1));
    // Folders grow up from 0 and files grow down from the end, so together they fill the area
    // exactly. Folder A (100 bytes), file B (80), folder C (60), file D (40) land at 0, 200, 100
    // and 160 of 280, chained A, C, D, B.
    size_t folder_at = 0, file_end = temp->used;
    uint32_t next_dir = 0;
    qv_scan_file_info *first_folder = nullptr, *last_folder = nullptr, *last_file = nullptr;
    for (size_t at = 0; at < temp->used;) {
        auto* source = reinterpret_cast<qv_scan_file_info*>(temp->area + at);
        size_t bytes = qv_entry_bytes(source->name_len, source->file_block_sec);
        at += bytes;
        qv_scan_file_info* entry;
        if (is_folder_type(source->type)) {
            entry = reinterpret_cast<qv_scan_file_info*>(entries + folder_at);
            folder_at += bytes;
            std::memcpy(static_cast<void*>(entry), source, bytes);
            qv_dir_record* dir = &block->dir_records[next_dir++];
            std::memset(dir, 0, sizeof *dir);
            dir->dir_id = entry->file_id;
            // The folder record must be attached before the entry is indexed or linked, because
            // link_into_folder finds a folder's children through it.
            entry->dir_record = dir;
            entry->next = nullptr;
            entry->prev_record_len = last_folder ? last_folder->record_len : 0;
            if (last_folder != nullptr) last_folder->next = entry;
            if (first_folder == nullptr) first_folder = entry;
            last_folder = entry;
        } else {
            file_end -= bytes;
            entry = reinterpret_cast<qv_scan_file_info*>(entries + file_end);
            std::memcpy(static_cast<void*>(entry), source, bytes);
            entry->dir_record = nullptr;
            // Each file is placed in front of the one before it, so the chain runs in address
            // order, the reverse of the order in which files were added.
            entry->next = last_file;
            if (last_file != nullptr) last_file->prev_record_len = entry->record_len;
            last_file = entry;
            entry->flags |= QV_FLAG_COUNTED;
        }
        entry->block = block;
        entry->next_in_dir = nullptr;
        if (is_folder_type(entry->type)) add_to_folder_index(inst, entry);
        // An unknown id is no real number and must not become the largest. The caller's tree lock
        // covers the test and the store; the atomic store lets the value be read without that
        // lock.
        if (entry->file_id > inst->largest_id && entry->file_id != QV_ID_UNKNOWN) {
            __atomic_store_n(&inst->largest_id, entry->file_id, __ATOMIC_RELAXED);
        }
        if (entry->parent != nullptr) link_into_folder(entry);
    }
    // Joining the folder chain to the files keeps folders first, which next_folder_to_visit relies
    // on to stop at the first file.
    if (last_folder != nullptr) last_folder->next = last_file;
    block->first = first_folder != nullptr ? first_folder : last_file;
}

// Expects a list already detached from its instance. Each block waits, polled once a second, until
// its reader count is zero; it is then unlinked and freed. The head goes last because the loop
// tests its links.
uint32_t free_blocks_thread(void* raw) {
    auto* head = static_cast<qv_scan_info_block*>(raw);
    while (head->next != head && head->next != nullptr) {
        qv_scan_info_block* block = head->next;
        for (;;) {
            qv_lock_enter(&block->lock);
            uint32_t readers = block->readers;
            qv_lock_leave(&block->lock);
            if (readers == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        }
        block->prev->next = block->next;
        block->next->prev = block->prev;
        qv_lock_delete(&block->lock);
        qv_free(block);
    }
    qv_free(head);
    return 0;
}

}  // namespace

void TreeSignal::notify() {
    {
        std::lock_guard<std::mutex> hold(mutex);
        // The counter changes under the mutex, so a waiter cannot miss the change between testing
        // it and going to sleep.
        ++generation;
    }
    changed.notify_all();
}

uint64_t TreeSignal::current() {
    std::lock_guard<std::mutex> hold(mutex);
    return generation;
}

// The caller takes `seen` from current() before looking at the list. If it saw 7 and a block has
// since raised the counter to 8, the wait returns at once; a wake-up without a change goes back to
// waiting.
void TreeSignal::wait_change(uint64_t seen, int milliseconds) {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait_for(hold, std::chrono::milliseconds(milliseconds), [&] { return generation != seen; });
}

TreeSignal* tree_signal(qv_file_system_init_info* inst) {
    return inst && inst->framework_state ? &static_cast<FrameworkState*>(inst->framework_state)->signal : nullptr;
}

qv_scan_info_temp* create_accumulator() {
    auto* temp = static_cast<qv_scan_info_temp*>(qv_malloc(sizeof(qv_scan_info_temp)));
    if (temp == nullptr) return nullptr;
    // Publishing is due at QV_MAX_BUFFER, at most a quarter of this capacity, so the area seldom
    // has to grow.
    temp->capacity = std::max<size_t>(kMinimumArea, 4u * QV_MAX_BUFFER);
    temp->area = static_cast<uint8_t*>(std::calloc(1, temp->capacity));
    if (temp->area == nullptr) {
        qv_free(temp);
        return nullptr;
    }
    return temp;
}

void free_accumulator(qv_scan_info_temp* temp) {
    if (temp == nullptr) return;
    std::free(temp->area);
    qv_free(temp);
}

bool create_tree_head(qv_file_system_init_info* inst) {
    if (inst->tree_lock.lock_ops == nullptr) qv_create_lock(&inst->tree_lock);
    if (inst->framework_state == nullptr) inst->framework_state = new (std::nothrow) FrameworkState;
    auto* head = static_cast<qv_scan_info_block*>(qv_malloc(sizeof(qv_scan_info_block)));
    if (head == nullptr || inst->framework_state == nullptr) {
        qv_free(head);
        return false;
    }
    // An empty list is a head linked to itself, so adding a block or walking the ring needs no
    // null test on the links.
    head->next = head->prev = head;
    qv_create_lock(&head->lock);
    inst->tree_head = head;
    return true;
}

void free_framework_state(qv_file_system_init_info* inst) {
    // No thread may still be waiting on the signal here. Clearing the pointer makes tree_signal
    // answer null and a second call harmless.
    delete static_cast<FrameworkState*>(inst->framework_state);
    inst->framework_state = nullptr;
}

int add_to_tree(qv_file_system_init_info* inst, const qv_scan_file_info* entry, qv_scan_info_temp* temp, int force,
                BlockListener listener, const void* name, const qv_block_info* runs) {
    QvGuard guard("add_to_tree");
    if (temp == nullptr || inst == nullptr) return 0;
    if (entry != nullptr) {
        qv_scan_file_info* record = append_record(temp, entry, name, runs);
        if (record == nullptr) return 0;
        count_record(temp, record);
    }
    // Forcing an empty accumulator publishes nothing and answers 1, so a caller cannot take force
    // alone as proof of a new block.
    bool flush = force ? temp->total != 0 : temp->total >= QV_MAX_BUFFER;
    if (!flush) return 1;

    if (inst->tree_lock.lock_ops == nullptr) qv_create_lock(&inst->tree_lock);
    uint32_t dir_slots = std::max<uint32_t>(temp->dir_count, 1);
    size_t size = sizeof(qv_scan_info_block) + dir_slots * sizeof(qv_dir_record) + temp->used;
    // The allocator takes a 32-bit size, so a larger total is refused instead of being cut down to
    // a smaller block.
    auto* block = size <= UINT32_MAX
                      ? static_cast<qv_scan_info_block*>(qv_malloc_xxx(static_cast<uint32_t>(size), "add_to_tree"))
                      : nullptr;
    if (block == nullptr) {
        QV_LOG(QV_LOG_ALLOC, 4, kTreeModule, "no memory for a block of %zu bytes; %u entries found are lost", size,
               static_cast<unsigned>(temp->node_count));
        return 0;
    }
    qv_create_lock(&block->lock);
    block->dir_count = temp->dir_count;
    block->dir_bytes = temp->dir_bytes;
    block->node_count = temp->node_count;
    block->max_dir_id = temp->max_dir_id;
    block->min_dir_id = temp->min_dir_id;
    block->total_bytes = temp->total;
    block->entry_bytes = temp->used;
    block->dir_records = reinterpret_cast<qv_dir_record*>(block + 1);
    // The folder index and the parent links are shared with the resolver.
    qv_lock_enter(&inst->tree_lock);
    build_block_records(inst, block, temp);
    qv_scan_info_block* head = inst->tree_head;
    if (head != nullptr) {
        // Inserting before the head appends at the tail, so readers meet blocks in the order they
        // were published. The records are complete by now, and the listener runs under the same
        // lock that the notification thread takes to mark itself ended.
        block->next = head;
        block->prev = head->prev;
        head->prev->next = block;
        head->prev = block;
        if (listener.published_locked != nullptr) listener.published_locked(listener.context);
    }
    qv_lock_leave(&inst->tree_lock);
    if (head == nullptr) {
        qv_lock_delete(&block->lock);
        qv_free(block);
        return 0;
    }
    // The wake-up comes after the lock is released, so a woken thread can take it straight away.
    if (TreeSignal* signal = tree_signal(inst)) signal->notify();
    reset_accumulator(temp);
    return 2;
}

qv_scan_file_info* copy_entry_with_runs(const qv_scan_file_info* entry, const qv_block_info* runs, size_t count) {
    // The run count is stored in 16 bits, so 65535 is the most a copy can hold. No runs at all is
    // allowed, even with a null pointer.
    if (entry == nullptr || count > UINT16_MAX || (count != 0 && runs == nullptr)) return nullptr;
    const size_t bytes = qv_entry_bytes(entry->name_len, static_cast<uint32_t>(count));
    auto* copy = static_cast<qv_scan_file_info*>(qv_malloc(static_cast<uint32_t>(bytes)));
    if (copy == nullptr) return nullptr;
    // The tree pointers are copied as they stand, but nothing in the tree points to the copy.
    std::memcpy(static_cast<void*>(copy), entry, sizeof *copy);
    std::memcpy(qv_entry_name(copy), qv_entry_name_const(entry), entry->name_len);
    copy->file_block_sec = static_cast<uint16_t>(count);
    copy->record_len = qv_packed_record_len(copy->name_len, copy->file_block_sec);
    copy->flags |= QV_FLAG_RUNS_COMPLETE;
    if (count != 0) std::memcpy(static_cast<void*>(qv_entry_runs(copy)), runs, count * sizeof(qv_block_info));
    return copy;
}

// Appends at the tail, so children keep their linking order and no walk is needed. An entry may be
// linked only once: a second call would count it again and, if it is the last child, chain it to
// itself.
void link_into_folder(qv_scan_file_info* entry) {
    if (entry == nullptr || entry->parent == nullptr) {
        QV_LOG(QV_LOG_MISSING, 1, kTreeModule, "%s",
               entry == nullptr ? "no entry given" : "the entry has no parent to link into");
        return;
    }
    qv_dir_record* dir = entry->parent->dir_record;
    if (dir == nullptr) return;  // a parent that is not a folder holds no children
    if (dir->first_child == nullptr) {
        dir->first_child = dir->last_child = entry;
    } else {
        dir->last_child->next_in_dir = entry;
        dir->last_child = entry;
    }
    if (qv_entry_is_file(entry)) ++dir->file_count;
    dir->total_size += entry->size;
}

void set_root_entry(qv_scan_file_info* entry) {
    if (entry == nullptr) {
        QV_LOG(QV_LOG_MISSING, 1, kTreeModule, "no entry given");
        return;
    }
    entry->parent = nullptr;
    // This type passes is_folder_type, so the root gets a folder record and can hold children. The
    // id and the one-byte name are left to the caller.
    entry->type = QV_ENTRY_LOST_FOLDER;
    entry->name_len = 1;
    entry->name_space_type = 0;
    entry->record_len = 0;
    entry->file_block_sec = 0;
    entry->parent_id = 0;
    entry->size = 0;
    entry->flags |= QV_FLAG_TOP | QV_FLAG_SYNTHETIC | QV_FLAG_RUNS_COMPLETE | QV_FLAG_INTACT_HINT;
}

int next_folder_to_visit(qv_file_system_init_info* inst, qv_scan_info_block** block, qv_scan_file_info** entry) {
    if (inst == nullptr || inst->tree_head == nullptr || block == nullptr || entry == nullptr) return 0;
    qv_scan_info_block* head = inst->tree_head;
    qv_lock_enter(&inst->tree_lock);
    bool empty = head->next == head;
    // With both cursors set the search goes on after *entry; with only the block set it starts at
    // that block's first entry, and with neither at the first block.
    bool resume = *block != nullptr && *entry != nullptr;
    qv_scan_info_block* current = *block != nullptr ? *block : head->next;
    qv_lock_leave(&inst->tree_lock);
    if (empty) return 0;
    while (current != head) {
        qv_scan_file_info* start = resume ? (*entry)->next : current->first;
        resume = false;
        for (qv_scan_file_info* e = start; e != nullptr; e = e->next) {
            if (!is_folder_type(e->type)) break;  // folders come first in every block
            *block = current;
            *entry = e;
            return 1;
        }
        // Publishing rewrites the tail's next pointer, so the step to the next block needs the
        // lock; the chain inside a published block is read without it.
        qv_lock_enter(&inst->tree_lock);
        current = current->next;
        qv_lock_leave(&inst->tree_lock);
    }
    // Because the cursors still name the last folder, a later call continues from there and finds
    // blocks published in the meantime.
    return 2;  // the cursors stay as they were given
}

// Folders pass in every mode; the other types need both their state and their kind. Live plus
// files lets a file through but leaves out a deleted file and a lost folder.
bool entry_passes_filter(uint32_t type, uint32_t mode) {
    bool everything = (mode & QV_MODE_EVERYTHING) != 0;
    switch (type) {
        case QV_ENTRY_FOLDER: return true;
        case QV_ENTRY_FILE: return everything || ((mode & QV_MODE_LIVE) && (mode & QV_MODE_FILES));
        case QV_ENTRY_DELETED_FILE: return everything || ((mode & QV_MODE_DELETED) && (mode & QV_MODE_FILES));
        case QV_ENTRY_LOST_FOLDER: return everything || ((mode & QV_MODE_DELETED) && (mode & QV_MODE_FOLDERS));
        default: QV_LOG(QV_LOG_BAD_SELECTOR, 2, kTreeModule, "unknown entry type %u is left out", type); return false;
    }
}

void free_tree(qv_file_system_init_info* inst) {
    if (inst == nullptr) return;
    qv_lock_enter(&inst->tree_lock);
    qv_scan_info_block* head = inst->tree_head;
    // Once the head is cleared under the lock, no new walk can start from it. The root is cleared
    // with it because it points into one of the blocks.
    inst->tree_head = nullptr;
    inst->root = nullptr;
    qv_lock_leave(&inst->tree_lock);
    // Waiting for readers can take seconds, so it is done on its own thread; if none can be
    // started, the caller does the work and waits.
    if (head != nullptr && qv_start_thread(nullptr, free_blocks_thread, head) == 0) free_blocks_thread(head);
}
