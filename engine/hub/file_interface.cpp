// The file interface: how the GUI reads and arranges the scan-file tree of
// the partition whose file system it shows. It serves one file system at a
// time (current_par), keeps the virtual folders of views 1 and 2, and links
// entries into those views. Used from the GUI thread.
#include <cstdio>
#include <cstring>

#include "ui_internal.h"

namespace {

// current_par and time_function point to themselves while unset.
bool is_unset(void* const& field) { return field == &field || field == nullptr; }
// Puts both fields back to the self-pointing state that is_unset recognises, the same state the
// initialiser of file_interface gives them. The test compares a field with its own address, so it
// works on the object itself: a byte copy of the struct would hold the addresses of the original's
// fields and read as set.
void mark_unset(ui_file_interface* self) {
    self->current_par = &self->current_par;
    self->time_function = &self->time_function;
}

// True when no entry is given, logged under the name of the slot that
// uses it: a macro, so that the log names the slot, not a helper.
#define NO_ENTRY(node) ((node) == nullptr && (QV_LOG(QV_LOG_MISSING, 0, hub::kModule, "no file entry given"), true))

// A view number the slots do not know, logged under the slot's name.
#define LOG_BAD_VIEW(style) \
    QV_LOG(QV_LOG_BAD_SELECTOR, 0, hub::kModule, "view %d does not exist (views are 0, 1 and 2)", (style))

bool has_flag(const qv_scan_file_info* node, uint16_t flag) { return (qv_entry_flags(node) & flag) != 0; }
void set_flag(qv_scan_file_info* node, uint16_t flag) { qv_entry_set_flags(node, flag); }

// The folder record an entry is counted in: a folder's own record, a
// file's the record of its folder.
qv_dir_record* counting_record(qv_scan_file_info* node) {
    // A folder without a record, or a file whose parent is missing or has no record, gives null;
    // qv_set_file_ui_use then leaves the totals alone.
    if (node->dir_record != nullptr) return node->dir_record;
    if (qv_entry_is_file(node) && node->parent != nullptr) return node->parent->dir_record;
    return nullptr;
}

// ---- slots ----------------------------------------------------------------

int qv_set_filesys_info(ui_file_interface* self, par_info* par) {
    if (self == nullptr || par == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, hub::kModule, "no file interface or no partition given: no file system bound");
        return 0;
    }
    // A partition that is already bound stays bound: par is then merely checked for null and the
    // lookup below runs again for the bound one. To serve another partition, call
    // hub::reset_file_interface first, which marks the field unset.
    if (is_unset(self->current_par)) self->current_par = par;
    // The interface serves current_par: the time function is its instance's.
    qv_file_system_init_info* instance = nullptr;
    uint32_t fs_type = 0;
    auto* current = static_cast<par_info*>(self->current_par);
    // When the lookup fails, current_par stays bound and time_function keeps its earlier value.
    // That lets get_time try the binding again later, once the file system has an instance.
    if (hub::find_instance(current, &instance, &fs_type) != hub::InstanceLookup::found) {
        QV_LOG(QV_LOG_MISSING, 0, hub::kModule,
               "device %d, partition at byte %llu: file system %d has no instance (not mounted): no file system bound",
               current->dev, static_cast<unsigned long long>(current->start), static_cast<int>(fs_type));
        return 0;
    }
    // Kept as a plain pointer so that the field can hold its own address while unset; get_time
    // casts it back to qv_time_function before the call. A null function counts as unset too.
    self->time_function = reinterpret_cast<void*>(instance->time_function);
    return 1;
}

// A result of 0 does not prove that the entry was missing: the top folder of a virtual view has
// the id 0 as well.
uint64_t qv_get_scan_info_id(qv_scan_file_info* node) { return NO_ENTRY(node) ? 0 : node->file_id; }

void get_time(ui_file_interface* self, qv_scan_file_info* node, qv_entry_time* out) {
    // Cleared before the checks, so that each early return below leaves a zeroed time in the
    // caller's buffer instead of old contents.
    if (out != nullptr) std::memset(out, 0, sizeof *out);
    if (self == nullptr || node == nullptr || out == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, hub::kModule, "no file interface, file entry or time buffer given: no time read");
        return;
    }
    // A partition can be bound while its time function is still unknown, because an earlier lookup
    // failed. The binding is repeated here on demand, and the test after it catches a second
    // failure.
    if (is_unset(self->time_function) && !is_unset(self->current_par)) {
        qv_set_filesys_info(self, static_cast<par_info*>(self->current_par));
    }
    if (is_unset(self->time_function)) return;
    // Carved files and made-up folders have no time of their own; a zero
    // stamp would read as a real date in some file systems' encoding.
    if (node->time == 0 && (has_flag(node, QV_FLAG_EXT_NAME) || has_flag(node, QV_FLAG_SYNTHETIC))) return;
    reinterpret_cast<qv_time_function>(self->time_function)(node, out);
}

uint64_t qv_get_scan_info_size(qv_scan_file_info* node) { return NO_ENTRY(node) ? 0 : node->size; }

// Every ancestor's name followed by "/", topmost first, in front of what
// the buffer holds already (*length bytes). The whole text must fit in
// QV_UI_PATH_BYTES; a longer one (or a parent chain that loops) is refused
// before anything is written.
int qv_get_scan_info_path(qv_scan_file_info* node, char* buffer, uint32_t* length) {
    if (NO_ENTRY(node)) return 0;
    if (buffer == nullptr || length == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, hub::kModule, "no path buffer given: path not read");
        return 0;
    }
    // Counted in 64 bits, so that adding to a large *length cannot wrap around and slip under the
    // limit. With "a.txt" in the buffer (5 bytes) and the parents "docs" and "home", the total is
    // 5 + 5 + 5 = 15, one byte of each parent's share being its slash.
    uint64_t total = *length;
    for (qv_scan_file_info* a = node->parent; a != nullptr; a = a->parent) {
        total += a->name_len + 1u;
        // This test also ends the walk on a looping chain: every step adds at least the byte for
        // the slash, so the total must pass the limit at some point.
        if (total > QV_UI_PATH_BYTES) {
            QV_LOG(QV_LOG_MISSING, 0, hub::kModule,
                   "the path of entry %llu is longer than %d bytes or its parents loop: path not read",
                   static_cast<unsigned long long>(node->file_id), QV_UI_PATH_BYTES);
            return 0;
        }
    }
    // Goes from the nearest parent up and puts each name in front of the text so far: "a.txt"
    // becomes "docs/a.txt", then "home/docs/a.txt". No terminating zero is written, so the caller
    // has to go by *length. An entry without a parent leaves buffer and length as they were.
    for (qv_scan_file_info* a = node->parent; a != nullptr; a = a->parent) {
        uint32_t n = a->name_len;
        // Source and destination overlap whenever the text is longer than the shift, which is why
        // this is memmove and not memcpy. It must come before the copy below, which overwrites the
        // start of the buffer.
        if (*length != 0) std::memmove(buffer + n + 1, buffer, *length);
        std::memcpy(buffer, qv_entry_name(a), n);
        buffer[n] = '/';
        *length += n + 1;
    }
    return 1;
}

int qv_get_scan_info_name(qv_scan_file_info* node, char* buffer, uint32_t* length) {
    if (NO_ENTRY(node)) return 0;
    if (buffer == nullptr || length == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, hub::kModule, "no name buffer given: name not read");
        return 0;
    }
    // The buffer must have room for name_len bytes. No terminating zero is added, and unlike in
    // qv_get_scan_info_path the incoming *length is ignored and replaced.
    std::memcpy(buffer, qv_entry_name(node), node->name_len);
    *length = node->name_len;
    return 1;
}

// Gives the name to show: entries with QV_FLAG_EXT_NAME get a numbered prefix in front of the
// stored name. With file_serial 7 and the stored name "jpg" the result is "qv_file7.jpg" and
// *length is 12. Other entries come out as in qv_get_scan_info_name.
int qv_get_scan_info_name_exp(qv_scan_file_info* node, char* buffer, uint32_t* length) {
    if (NO_ENTRY(node)) return 0;
    if (buffer == nullptr || length == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, hub::kModule, "no name buffer given: name not read");
        return 0;
    }
    uint32_t used = 0;
    if (has_flag(node, QV_FLAG_EXT_NAME)) {
        // Large enough for the longest prefix: 7 letters, up to 10 digits of a 32-bit serial, the
        // dot and the terminating zero make 19 bytes. So n is the full text length and the copy
        // below stays inside the array.
        char prefix[32];
        int n = std::snprintf(prefix, sizeof prefix, "qv_file%u.", node->file_serial);
        used = static_cast<uint32_t>(n);
        std::memcpy(buffer, prefix, used);
    }
    std::memcpy(buffer + used, qv_entry_name(node), node->name_len);
    *length = used + node->name_len;
    return 1;
}

// Hands out the low byte of the type; higher bits are masked off and do not reach the caller.
uint32_t qv_get_scan_info_type(qv_scan_file_info* node) { return NO_ENTRY(node) ? 0 : (node->type & 0xFF); }

uint32_t qv_get_scan_info_war(qv_scan_file_info* node) {
    return NO_ENTRY(node) ? 0 : (has_flag(node, QV_FLAG_WAR) ? 1 : 0);
}

uint32_t qv_get_scan_info_name_space_type(qv_scan_file_info* node) {
    return NO_ENTRY(node) ? 0 : node->name_space_type;
}

// Looks for an exact match of length and bytes and returns the first one in list order. Looking at
// block->first is enough, since make_virtual_folder puts one folder in each block. The top folder
// is in the list too, so the name "." finds it.
qv_scan_file_info* find_virtual_folder(qv_scan_info_block* list, const char* name, int length) {
    if (name == nullptr || length < 0) return nullptr;
    for (qv_scan_info_block* block = list; block != nullptr; block = block->next) {
        qv_scan_file_info* folder = block->first;
        if (folder != nullptr && folder->name_len == length && std::memcmp(qv_entry_name(folder), name, length) == 0) {
            return folder;
        }
    }
    return nullptr;
}

// The folder name must match in full, but file is a prefix: "rep" finds "report.txt", and an empty
// string finds the first child. Children are followed through view2_next, so the list passed in
// has to be that of view 2.
qv_scan_file_info* find_in_virtual_folder(qv_scan_info_block* list, const char* folder_name, const char* file) {
    if (folder_name == nullptr || file == nullptr) return nullptr;
    qv_scan_file_info* folder = find_virtual_folder(list, folder_name, static_cast<int>(std::strlen(folder_name)));
    if (folder == nullptr || folder->dir_record == nullptr) return nullptr;
    size_t wanted = std::strlen(file);
    for (qv_scan_file_info* child = folder->dir_record->first_child; child != nullptr; child = child->view2_next) {
        // A name shorter than the prefix cannot begin with it (and must not be read past its end).
        if (child->name_len >= wanted && std::memcmp(qv_entry_name(child), file, wanted) == 0) return child;
    }
    return nullptr;
}

qv_scan_file_info* qv_get_parent_scan_info(qv_scan_file_info* node, int style) {
    if (NO_ENTRY(node)) return nullptr;
    switch (style) {
        case 0: return node->parent;
        case 1: return node->view1_parent;
        case 2: return node->view2_parent;
        default: LOG_BAD_VIEW(style); return nullptr;
    }
}

// Reads the record's running count, which qv_set_parent_scan_info and qv_set_file_ui_use adjust.
// Linking a subfolder does not add to it.
uint32_t qv_get_dir_files(qv_scan_file_info* node) {
    if (NO_ENTRY(node) || node->dir_record == nullptr) return 0;
    return node->dir_record->file_count;
}

uint64_t qv_get_dir_size(qv_scan_file_info* node) {
    if (NO_ENTRY(node) || node->dir_record == nullptr) return 0;
    return node->dir_record->total_size;
}

qv_scan_file_info* qv_get_boot_info(ui_file_interface* self) {
    if (self == nullptr || is_unset(self->current_par)) {
        QV_LOG(QV_LOG_MISSING, 0, hub::kModule, "%s: no root folder",
               self == nullptr ? "no file interface given" : "no partition bound");
        return nullptr;
    }
    qv_file_system_init_info* instance = nullptr;
    uint32_t fs_type = 0;
    auto* current = static_cast<par_info*>(self->current_par);
    // The instance is looked up afresh on each call, so the root returned is the one the file
    // system holds now. The default branch covers both a partition without a known file system and
    // a file system without an instance.
    switch (hub::find_instance(current, &instance, &fs_type)) {
        case hub::InstanceLookup::found: return instance->root;
        case hub::InstanceLookup::no_filesys_table:
            QV_LOG(QV_LOG_MISSING, 0, hub::kModule, "the file-system table is not set up: no root folder");
            return nullptr;
        default:
            QV_LOG(QV_LOG_MISSING, 0, hub::kModule,
                   "device %d, partition at byte %llu: file system %d has no instance (not mounted): no root folder",
                   current->dev, static_cast<unsigned long long>(current->start), static_cast<int>(fs_type));
            return nullptr;
    }
}

// Sets the entry's parent in the chosen view and appends it to the end of that folder's child
// list, adding files to the folder's totals. Returns 0 for a missing argument or an unknown view,
// before anything is changed.
int qv_set_parent_scan_info(qv_scan_file_info* parent, qv_scan_file_info* node, int style) {
    if (parent == nullptr || node == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, hub::kModule, "no file entry or no parent folder given: nothing linked");
        return 0;
    }
    // Pointers to members pick the pair of links that belongs to the view, so that one piece of
    // append code serves all three. Parent and sibling link must come from the same view, or the
    // lists of two views would be mixed.
    qv_scan_file_info* qv_scan_file_info::*parent_link;
    qv_scan_file_info* qv_scan_file_info::*sibling_link;
    switch (style) {
        case 0:
            parent_link = &qv_scan_file_info::parent;
            sibling_link = &qv_scan_file_info::next_in_dir;
            break;
        case 1:
            parent_link = &qv_scan_file_info::view1_parent;
            sibling_link = &qv_scan_file_info::view1_next;
            break;
        case 2:
            parent_link = &qv_scan_file_info::view2_parent;
            sibling_link = &qv_scan_file_info::view2_next;
            break;
        default: LOG_BAD_VIEW(style); return 0;
    }
    node->*parent_link = parent;
    qv_dir_record* record = parent->dir_record;
    // A parent without a folder record has no child list. The entry still knows its parent, and
    // the call counts as done.
    if (record == nullptr) return 1;
    // Appending the list's own tail again would close the list into a loop.
    if (record->last_child == node) return 1;
    if (record->first_child == nullptr) {
        record->first_child = node;
    } else if (record->last_child != nullptr) {
        record->last_child->*sibling_link = node;
    }
    // The entry's own sibling link is not touched here, so it must be null on the way in for the
    // list to end at the new tail.
    record->last_child = node;
    if (qv_entry_is_file(node)) {
        record->file_count += 1;
        record->total_size += node->size;
    }
    return 1;
}

// One virtual folder: a one-entry block holding its folder record and the
// folder entry, laid out block | record | entry header | name.
qv_scan_info_block* make_virtual_folder(const char* name, size_t name_len, int view, bool top) {
    // Everything lives in one allocation, so the single qv_free in free_folder_list releases
    // block, record, entry and name together. None of the parts may be freed or moved on its own.
    size_t bytes = sizeof(qv_scan_info_block) + sizeof(qv_dir_record) + qv_entry_bytes(name_len, 0);
    auto* block = static_cast<qv_scan_info_block*>(qv_malloc(static_cast<uint32_t>(bytes)));
    if (block == nullptr) return nullptr;
    auto* record = reinterpret_cast<qv_dir_record*>(block + 1);
    auto* entry = reinterpret_cast<qv_scan_file_info*>(record + 1);
    uint16_t record_len = qv_packed_record_len(static_cast<uint32_t>(name_len), 0);
    // Paired with qv_lock_delete in free_folder_list, which runs before the block's memory is
    // released.
    qv_create_lock(&block->lock);
    block->dir_bytes = 43 + name_len;
    block->total_bytes = record_len;
    block->max_dir_id = QV_ID_UNKNOWN;
    block->min_dir_id = QV_ID_UNKNOWN;
    block->node_count = 1;
    block->dir_count = 1;
    block->entry_bytes = qv_entry_bytes(static_cast<uint32_t>(name_len), 0);
    block->dir_records = record;
    block->first = entry;
    record->view = static_cast<uint8_t>(view);
    record->dir_id = QV_ID_UNKNOWN;
    entry->type = QV_ENTRY_LOST_FOLDER;
    entry->dir_record = record;
    entry->block = block;
    // QV_FLAG_TOP is what qv_check_boot and qv_check_file_parent_complete test. QV_FLAG_SYNTHETIC
    // makes get_time leave the time zeroed while the entry's stamp is 0.
    entry->flags = QV_FLAG_SYNTHETIC | QV_FLAG_RUNS_COMPLETE | QV_FLAG_INTACT_HINT | (top ? QV_FLAG_TOP : 0);
    entry->name_space_type = 0;
    // The length is stored in one byte, so callers must keep names to 255 bytes: 256 would be
    // stored as 0. qv_create_dir_scan_info checks this before it calls.
    entry->name_len = static_cast<uint8_t>(name_len);
    entry->record_len = record_len;
    // The other folders refer to the top by number: their parent_id 0 is the top's file_id. They
    // all share QV_ID_UNKNOWN as their own id, so they can be told apart by name or address but
    // not by id.
    entry->file_id = top ? 0 : QV_ID_UNKNOWN;
    entry->parent_id = 0;
    entry->size = 0;
    std::memcpy(qv_entry_name(entry), name, name_len);
    return block;
}

void append_folder(qv_scan_info_block** list, qv_scan_info_block* block) {
    qv_scan_info_block* tail = nullptr;
    // Walks to the end of the list; tail is left at the last block, or null when the list is
    // empty. Appending at the end keeps the top folder, which is added first, at the head.
    for (qv_scan_info_block** at = list; *at != nullptr; at = &(*at)->next) tail = *at;
    block->prev = tail;
    block->next = nullptr;
    if (tail == nullptr) {
        *list = block;
    } else {
        tail->next = block;
    }
}

// Makes a new folder in view 1 or 2 and returns its entry, which belongs to the view's list and
// lives until hub::reset_file_interface. Existing names are not looked up: a second call with the
// same name makes a second folder, and find_virtual_folder keeps returning the earlier one.
qv_scan_file_info* qv_create_dir_scan_info(ui_file_interface* self, const char* name, int view) {
    if (name == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, hub::kModule, "no folder name given: no folder made");
        return nullptr;
    }
    if (self == nullptr || (view != 1 && view != 2)) return nullptr;
    size_t name_len = std::strlen(name);
    if (name_len > 255) {
        QV_LOG(QV_LOG_MISSING, 0, hub::kModule, "folder name of %zu bytes is longer than 255: no folder made",
               name_len);
        return nullptr;
    }
    qv_scan_info_block** list = view == 1 ? &self->view1_folders : &self->view2_folders;
    // The first folder of a view brings the top folder "." with it. If making the named folder
    // then fails, the top stays in the list, and the next call finds the list filled and does not
    // add another.
    if (*list == nullptr) {
        qv_scan_info_block* top = make_virtual_folder(".", 1, view, true);
        if (top == nullptr) return nullptr;
        append_folder(list, top);
    }
    qv_scan_info_block* block = make_virtual_folder(name, name_len, view, false);
    if (block == nullptr) return nullptr;
    append_folder(list, block);
    return block->first;
}

uint32_t qv_check_boot(qv_scan_file_info* node) { return NO_ENTRY(node) ? 0 : (has_flag(node, QV_FLAG_TOP) ? 1 : 0); }

uintptr_t qv_get_dir_node(qv_scan_file_info* node) {
    if (NO_ENTRY(node) || node->dir_record == nullptr) return 0;
    return node->dir_record->ui_node;
}

// Start of a walk over a folder's children, continued with qv_get_dir_file_next. The style given
// there must be the view in which the children were linked, since each view has its own sibling
// links.
qv_scan_file_info* qv_get_dir_head(qv_scan_file_info* node) {
    if (NO_ENTRY(node) || node->dir_record == nullptr) return nullptr;
    return node->dir_record->first_child;
}

qv_scan_file_info* qv_get_dir_file_next(qv_scan_file_info* node, int style) {
    if (NO_ENTRY(node)) return nullptr;
    switch (style) {
        case 0: return node->next_in_dir;
        case 1: return node->view1_next;
        case 2: return node->view2_next;
        default: LOG_BAD_VIEW(style); return nullptr;
    }
}

int qv_set_parent_node(qv_scan_file_info* node, uintptr_t value) {
    if (NO_ENTRY(node)) return 0;
    if (node->dir_record == nullptr) return 0;
    node->dir_record->ui_node = value;
    return 1;
}

uint32_t get_mark_a(qv_scan_file_info* node) {
    return NO_ENTRY(node) ? 0 : (has_flag(node, QV_FLAG_UI_MARK_A) ? 1 : 0);
}

void set_mark_a(qv_scan_file_info* node) {
    if (!NO_ENTRY(node)) set_flag(node, QV_FLAG_UI_MARK_A);
}

uint32_t get_ext_name(qv_scan_file_info* node) {
    return NO_ENTRY(node) ? 0 : (has_flag(node, QV_FLAG_EXT_NAME) ? 1 : 0);
}

void set_mark_b(qv_scan_file_info* node) {
    if (!NO_ENTRY(node)) set_flag(node, QV_FLAG_UI_MARK_B);
}

// Counts an entry in or out of its folder's totals. QV_FLAG_COUNTED remembers the state, so
// repeating a call changes nothing: from 3 files and 500 bytes, switching on an uncounted file of
// 100 bytes gives 4 and 600, switching it on again leaves that, and switching it off returns to 3
// and 500.
void qv_set_file_ui_use(qv_scan_file_info* node, uint8_t on) {
    if (NO_ENTRY(node)) return;
    qv_dir_record* record = counting_record(node);
    bool counted = has_flag(node, QV_FLAG_COUNTED);
    if (on != 0) {
        if (!counted && record != nullptr) {
            record->file_count += 1;
            record->total_size += node->size;
        }
        set_flag(node, QV_FLAG_COUNTED);
    } else {
        if (counted && record != nullptr) {
            record->file_count -= 1;
            // Takes off the size as it is now, so node->size must not change while the entry is
            // counted, or the folder's total drifts.
            record->total_size -= node->size;
        }
        qv_entry_clear_flags(node, QV_FLAG_COUNTED);
    }
}

uint32_t get_file_ui_use(qv_scan_file_info* node) {
    return NO_ENTRY(node) ? 0 : (has_flag(node, QV_FLAG_COUNTED) ? 1 : 0);
}

// Tells whether the entry hangs under a real top folder. Unless the entry's own flag already says
// so, the view 0 parents are followed to the last one, which must carry QV_FLAG_TOP. A top folder
// itself therefore answers 1.
uint32_t qv_check_file_parent_complete(qv_scan_file_info* node) {
    if (NO_ENTRY(node)) return 0;
    if (has_flag(node, QV_FLAG_PARENT_COMPLETE)) return 1;
    // A chain longer than any real tree is deep has a loop: not complete.
    constexpr int kMaxDepth = 1 << 16;
    qv_scan_file_info* top = node;
    for (int depth = 0; top->parent != nullptr; ++depth) {
        // Up to 65536 steps are allowed; a chain that still has a parent after that is given up.
        if (depth >= kMaxDepth) return 0;
        top = top->parent;
    }
    return has_flag(top, QV_FLAG_TOP) ? 1 : 0;
}

// Empties a view's list, taking it off the head pointer first. Folder entries and records go with
// their blocks, so pointers to them held elsewhere, such as view1_parent or view2_parent of linked
// entries, must not be followed afterwards.
void free_folder_list(qv_scan_info_block** list) {
    qv_scan_info_block* block = *list;
    *list = nullptr;
    while (block != nullptr) {
        // Read before qv_free, because the link lies inside the block being released.
        qv_scan_info_block* next = block->next;
        qv_lock_delete(&block->lock);
        qv_free(block);
        block = next;
    }
}

#undef NO_ENTRY
#undef LOG_BAD_VIEW

// The values are matched to the members by position, so their order must follow the declaration of
// ui_file_interface. Several slots share a signature, such as get_mark_a and get_ext_name, and
// swapping two of those would still compile. The two self-addresses are the unset state that
// is_unset tests for.
ui_file_interface file_interface = {
    nullptr,
    nullptr,
    &file_interface.current_par,
    &file_interface.time_function,
    qv_set_filesys_info,
    qv_get_scan_info_id,
    get_time,
    qv_get_scan_info_size,
    qv_get_scan_info_path,
    qv_get_scan_info_name,
    qv_get_scan_info_name_exp,
    qv_get_scan_info_type,
    qv_get_scan_info_war,
    qv_get_scan_info_name_space_type,
    find_virtual_folder,
    find_in_virtual_folder,
    qv_get_parent_scan_info,
    qv_get_dir_files,
    qv_get_dir_size,
    qv_get_boot_info,
    qv_set_parent_scan_info,
    qv_create_dir_scan_info,
    qv_check_boot,
    qv_get_dir_node,
    qv_get_dir_head,
    qv_get_dir_file_next,
    qv_set_parent_node,
    get_mark_a,
    set_mark_a,
    get_ext_name,
    set_mark_b,
    qv_set_file_ui_use,
    get_file_ui_use,
    qv_check_file_parent_complete,
};

}  // namespace

namespace hub {

// Finds the mounted instance for a partition by way of its file-system number and that file
// system's plugin. Both outputs are cleared first; *fs_type is filled in as soon as it is known,
// so callers can log the number even when the lookup fails later.
InstanceLookup find_instance(par_info* par, qv_file_system_init_info** instance, uint32_t* fs_type) {
    *instance = nullptr;
    *fs_type = 0;
    if (par == nullptr || par->par_volume == nullptr) return InstanceLookup::no_file_system;
    *fs_type = par->par_volume->file_system;
    filesys_array_t* table = qv_get_gold_filesys();
    // Tested before the file-system number is judged, so a missing table is reported as such even
    // for a partition whose file system is unknown.
    if (table == nullptr) return InstanceLookup::no_filesys_table;
    if (*fs_type == FILESYSTEM_NUKNOWN) return InstanceLookup::no_file_system;
    // Keeps the index inside the table: the number comes from the partition's volume data and may
    // exceed what the table holds.
    if (*fs_type >= QV_TABLE_SIZE) return InstanceLookup::no_plugin_instance;
    filesys* plugin = (*table)[*fs_type];
    if (plugin == nullptr || plugin->get_init_data == nullptr) return InstanceLookup::no_plugin_instance;
    *instance = plugin->get_init_data(par);
    // A plugin that returns null has no instance for this partition, which callers report as not
    // mounted.
    return *instance != nullptr ? InstanceLookup::found : InstanceLookup::no_plugin_instance;
}

// Returns the interface to its starting state: both virtual views are freed and no partition is
// bound, so the next qv_set_filesys_info accepts a new one. Entries obtained from
// qv_create_dir_scan_info are gone after this.
void reset_file_interface() {
    free_folder_list(&file_interface.view1_folders);
    free_folder_list(&file_interface.view2_folders);
    mark_unset(&file_interface);
}

}  // namespace hub

// Returns the same static object on every call, so callers share its bound partition and virtual
// folders and must not free it.
extern "C" QV_EXPORT ui_file_interface* qv_get_ui_file_intertace(void) { return &file_interface; }
