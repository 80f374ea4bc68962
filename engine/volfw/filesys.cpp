// File-system instances: the module's table of eight, their set-up and
// release, the copy of the mount information, device reads, found-file
// handles and name conversion.
#include "instances.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "bitmap_oper.h"
#include "devio.h"
#include "tree_builder.h"
#include "utf_codec.h"

namespace {

// Keeps the mounted partitions in a small table and reads found files from them. create_instance
// enters a partition once, and qv_create_df then hands out a 16-bit handle with the table index in
// the high byte and the file slot in the low byte. qv_read_df decodes that handle, turns a file
// position into device offsets through the entry's runs and fetches the bytes with
// read_system_data. free_instance_common empties an instance but leaves its record in the table,
// where a null partition marks it for reuse.
qv_file_system_init_info* instance_table[QV_INSTANCE_SLOTS];
std::mutex table_mutex;  // mounts may come from the start-up and operation threads

// Takes no lock itself, because instance_index already holds table_mutex and a std::mutex cannot
// be locked twice by one thread. 255 means not found and lies outside the eight real indexes.
int table_index(const qv_file_system_init_info* inst) {
    for (int i = 0; i < QV_INSTANCE_SLOTS; ++i) {
        if (instance_table[i] == inst) return i;
    }
    return 255;
}

// Handle 0x0203 means instance 2, file slot 3. A released instance is still returned here, since
// its record stays in the table; its file slots have been emptied by then, so a read ends at the
// null entry.
qv_file_system_init_info* instance_of(uint16_t handle) {
    unsigned index = handle >> 8;
    return index < QV_INSTANCE_SLOTS ? instance_table[index] : nullptr;
}

qv_file_handle_slot* slot_of(qv_file_system_init_info* inst, uint16_t handle) {
    unsigned slot = handle & 0xFF;
    return slot < QV_FILE_HANDLES ? &inst->handles[slot] : nullptr;
}

// The sign is tested before the cast, as a negative offset would turn into a huge unsigned number
// and be compared as if it were a position.
bool extent_matches(const qv_disk_extent& extent, const par_info* par) {
    return extent.disk_number == par->dev && extent.starting_offset >= 0 &&
           static_cast<uint64_t>(extent.starting_offset) == par->start;
}

// The instance serving the partition (same device, same start); call with
// the table lock held.
qv_file_system_init_info* find_instance_locked(const par_info* par) {
    // Released records have a null partition and are passed over, so a partition that was released
    // and is mounted again gets a new instance.
    for (qv_file_system_init_info* inst : instance_table) {
        if (inst != nullptr && inst->partition != nullptr && inst->partition->dev == par->dev &&
            inst->partition->start == par->start) {
            return inst;
        }
    }
    return nullptr;
}

}  // namespace

qv_file_system_init_info* qv_get_file_system_init_info(par_info* par) {
    if (par == nullptr || par->par_volume == nullptr) return nullptr;
    std::lock_guard<std::mutex> hold(table_mutex);
    return find_instance_locked(par);
}

int instance_index(const qv_file_system_init_info* inst) {
    std::lock_guard<std::mutex> hold(table_mutex);
    return table_index(inst);
}

// record_size may exceed the common structure, which leaves a plug-in room for fields of its own
// behind it. When the partition already has an instance, that one is returned unchanged and
// methods and record_size are ignored.
qv_file_system_init_info* create_instance(par_info* par, filesys* methods, size_t record_size) {
    if (par == nullptr || methods == nullptr || record_size < sizeof(qv_file_system_init_info)) return nullptr;
    // Looked up and created under one lock, so two mounts of a partition
    // cannot both create an instance.
    std::lock_guard<std::mutex> hold(table_mutex);
    if (qv_file_system_init_info* existing = find_instance_locked(par)) return existing;
    // The loop variable is a reference, so assigning to slot changes the table itself.
    for (qv_file_system_init_info*& slot : instance_table) {
        // A released instance keeps its slot with a cleared record; the slot
        // is taken again, or eight mounts over a session would fill the table.
        bool released = slot != nullptr && slot->partition == nullptr;
        if (slot != nullptr && !released) continue;
        // From here on, pointers to the released record are invalid; until its slot is reused they
        // still point to a cleared record.
        if (released) qv_free(slot);
        slot = static_cast<qv_file_system_init_info*>(qv_malloc(static_cast<uint32_t>(record_size)));
        if (slot == nullptr) return nullptr;
        qv_file_system_init_info* inst = slot;
        inst->partition = par;
        inst->methods = methods;
        sys_interface* si = *qv_get_gold_sys_interface();
        inst->sys_func = si ? si->sys : nullptr;
        qv_create_lock(&inst->tree_lock);
        // Without a tree head the slot is emptied again, so that no half-built instance can be
        // found and the next mount can use the place.
        if (!create_tree_head(inst)) {
            qv_free(inst);
            slot = nullptr;
            return nullptr;
        }
        return inst;
    }
    QV_LOG(QV_LOG_MISSING, 2, kFilesysModule,
           "all %d file-system instances are in use; the partition at %" PRIu64 " on device %u is not mounted",
           QV_INSTANCE_SLOTS, par->start, par->dev);
    return nullptr;
}

// Returns the first extent for which test gives 1, with start and length in bytes: start sector
// 2048 with 512-byte sectors gives 1048576. Both are overwritten for each extent tried, so they
// mean nothing after a null return.
const qv_check_extent* first_volume_extent(const qv_check_work* work, volume_test_function test, uint32_t* type,
                                           uint64_t* start, uint64_t* length, const char* module,
                                           const char* function) {
    if (work == nullptr || test == nullptr) return nullptr;
    qv_dev_info** devices = qv_get_gold_dev();
    sys_interface** si = qv_get_gold_sys_interface();
    if (devices == nullptr || si == nullptr || *si == nullptr) {
        // The check that asked is the place a reader looks for.
        qv_log_error_write(QV_LOG_MISSING, 2, module, function, "%s",
                           devices == nullptr ? "the engine has no device table; nothing is checked"
                                              : "the engine's system interface is not set up; nothing is checked");
        return nullptr;
    }
    // The recorded count is cut to the array size, which keeps the loop inside work->extents.
    const uint32_t count = std::min<uint32_t>(work->count, QV_CHECK_MAX_EXTENTS);
    for (uint32_t i = 0; i < count; ++i) {
        const qv_check_extent& extent = work->extents[i];
        const qv_dev_info* record = extent.dev < QV_MAX_DEVICES ? devices[extent.dev] : nullptr;
        if (record == nullptr || record->sector_size == 0) continue;
        // A product that does not fit 64 bits would wrap to a wrong but plausible offset, so such
        // an extent is skipped and the next one is tried.
        if (__builtin_mul_overflow(extent.start_sector, uint64_t{record->sector_size}, start) ||
            __builtin_mul_overflow(extent.sector_count, uint64_t{record->sector_size}, length)) {
            continue;
        }
        if (test(extent.dev, *start, type) == 1) return &extent;
    }
    return nullptr;
}

// Copies the mount record of the volume that has an extent starting exactly where the partition
// does. 11 means the volume list is absent, 18 that no volume matched.
int fill_volume_info(par_info* par) {
    if (par == nullptr || par->par_volume == nullptr) {
        QV_LOG(QV_LOG_MISSING, 1, kFilesysModule, "%s",
               par == nullptr ? "no partition given" : "the partition has no volume record");
        return 0;
    }
    volume_info* head = qv_get_volumeinfo();
    if (head == nullptr) {
        QV_LOG(QV_LOG_NOT_STARTED, 1, kFilesysModule, "the list of mounted volumes was not read at start-up");
        return 11;
    }
    // The head carries no volume of its own. The walk starts behind it and ends at a null link or
    // on coming back to the head.
    for (volume_info* volume = head->next; volume != nullptr && volume != head; volume = volume->next) {
        for (uint32_t i = 0; i < volume->extent_count; ++i) {
            if (extent_matches(volume->extents[i], par)) {
                par->par_volume->mount = volume->mount;
                return 0;
            }
        }
    }
    // Marks the partition as having no mounted volume, so a handle from an earlier call does not
    // linger.
    par->par_volume->mount.handle = QV_INVALID_HANDLE;
    return 18;
}

// Returns 1 only when all size bytes arrived. A short read counts as a failure, although part of
// the buffer may already be filled.
int read_system_data(uint8_t dev, uint64_t offset, void* buffer, uint32_t size) {
    if (dev >= QV_MAX_DEVICES) {
        QV_LOG(QV_LOG_DEVICE_LIMIT, 4, kFilesysModule, "device %d does not exist", dev);
        return 0;
    }
    qv_dev_info** devices = qv_get_gold_dev();
    sys_interface* si = *qv_get_gold_sys_interface();
    if (devices[dev] == nullptr) {
        QV_LOG(QV_LOG_MISSING, 4, kFilesysModule, "device %d is not in the device table", dev);
        return 0;
    }
    if (si == nullptr || si->dev_oper == nullptr || si->dev_oper->dev_read == nullptr) {
        QV_LOG(QV_LOG_NOT_STARTED, 4, kFilesysModule,
               "the engine's system interface is not set up; device %d is not read", dev);
        return 0;
    }
    uint32_t got = si->dev_oper->dev_read(devices[dev], buffer, size, offset);
    if (got != size) {
        QV_LOG(QV_LOG_READ, 4, kFilesysModule, "device %d: %d of %d bytes read at offset %" PRIu64, dev, got, size,
               offset);
        return 0;
    }
    return 1;
}

qv_file_system_init_info* qv_create_df(par_info* par, qv_scan_file_info* entry, uint16_t* handle) {
    QvGuard guard("qv_create_df");
    // Set first, so that a caller which passes a handle gets QV_HANDLE_NONE on each failing path.
    if (handle != nullptr) *handle = QV_HANDLE_NONE;
    qv_file_system_init_info* inst = qv_get_file_system_init_info(par);
    if (inst == nullptr || entry == nullptr || handle == nullptr) {
        QV_LOG(QV_LOG_MISSING, 3, kFilesysModule, "the partition is not mounted; the found file is not opened");
        return nullptr;
    }
    int index = instance_index(inst);
    if (index == 255) {
        QV_LOG(21, 3, kFilesysModule, "the partition has no instance slot; the found file is not opened");
        return nullptr;
    }
    // A slot is free while its entry is null. Instance 1 with slot 3 gives handle 0x0103.
    for (int slot = 0; slot < QV_FILE_HANDLES; ++slot) {
        qv_file_handle_slot& record = inst->handles[slot];
        if (record.entry != nullptr) continue;
        *handle = static_cast<uint16_t>(index << 8 | slot);
        record.state = 0;
        // An entry without its full run list is stored by the plug-in's open
        // wrapper, which rebuilds the runs into a copy the slot owns.
        if ((qv_entry_flags(entry) & QV_FLAG_RUNS_COMPLETE) != 0) record.entry = entry;
        record.fs_type = static_cast<uint32_t>(inst->methods ? inst->methods->type : 0);
        record.position = 0;
        return inst;
    }
    QV_LOG(21, 3, kFilesysModule, "all %d found-file handles of the partition are open; the file is not opened",
           QV_FILE_HANDLES);
    return nullptr;
}

// Returns the bytes read, which can be fewer than size when the runs end or the device fails.
// Offset 0 continues at the slot's stored position; another offset moves there first.
uint32_t qv_read_df(uint16_t handle, void* buffer, uint32_t size, uint64_t offset) {
    QvGuard guard("qv_read_df");
    qv_file_system_init_info* inst = instance_of(handle);
    qv_file_handle_slot* slot = inst ? slot_of(inst, handle) : nullptr;
    if (inst == nullptr || slot == nullptr) {
        QV_LOG(QV_LOG_MISSING, 4, kFilesysModule, "handle %u is not an open found file", handle);
        return 0;
    }
    uint64_t position = offset != 0 ? offset : slot->position;
    qv_scan_file_info* entry = slot->entry;
    if (entry == nullptr || (slot->state & 0x0F) == QV_SLOT_READING || buffer == nullptr) {
        QV_LOG(QV_LOG_MISSING, 4, kFilesysModule, "handle %u: %s", handle,
               entry == nullptr ? "the file is closed" : "another read of the file is running");
        return 0;
    }
    if (entry->size != 0 && position >= entry->size && slot->position >= entry->size) {
        QV_LOG(23, 4, kFilesysModule,
               "a read of %u bytes at %" PRIu64 " starts past the end of a file of %" PRIu64 " bytes", size, position,
               entry->size);
        return 0;
    }
    uint32_t unit_size = inst->block_size;
    par_info* par = inst->partition;
    if (unit_size == 0 || par == nullptr) return 0;
    // The low four bits mark a running read and the high four are preserved. Each exit below has
    // to clear the mark, or later reads of this handle would be refused.
    slot->state = static_cast<uint8_t>((slot->state & 0xF0) | QV_SLOT_READING);
    slot->position = position;

    const qv_block_info* runs = qv_entry_runs(entry);
    uint64_t unit = position / unit_size;
    uint32_t first = 0;
    // Skips whole runs until the one holding the wanted unit, leaving unit as the index inside it.
    // With 4096-byte units and runs of 4 and 10 units, position 20580 is unit 5: the first run
    // takes off 4, so the read starts at unit 1 of the second run, byte 100.
    for (; first < entry->file_block_sec; ++first) {
        if (runs[first].block_count > unit) break;
        unit -= runs[first].block_count;
    }
    if (first >= entry->file_block_sec) {
        QV_LOG(23, 4, kFilesysModule, "unit %" PRIu64 " of the file lies past its %d runs; the read ends there", unit,
               entry->file_block_sec);
        slot->state &= 0xF0;
        return 0;
    }
    // Only runs with the block_type of the starting run are read on, so the data of another type
    // is not mixed in.
    uint16_t fork = runs[first].block_type;
    uint32_t done = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t r = first; r < entry->file_block_sec && done < size; ++r) {
        if (runs[r].block_type != fork) continue;
        uint64_t within = r == first ? position % unit_size : 0;
        uint64_t skip_units = r == first ? unit : 0;
        // In the example above this gives (10 - 1) * 4096 - 100 = 36764 bytes. Later runs are read
        // from their beginning, with no units skipped.
        uint64_t run_bytes = (runs[r].block_count - skip_units) * unit_size - within;
        uint64_t device_offset = par->start + (runs[r].block_start + skip_units) * unit_size + within;
        // The minimum is taken in 64 bits before narrowing; casting a run of 4 GiB or more first
        // would cut its length.
        uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(run_bytes, size - done));
        if (piece == 0) continue;
        // A failed piece is not counted, so done and the stored position cover only pieces that
        // arrived whole.
        if (!read_system_data(par->dev, device_offset, out + done, piece)) {
            QV_LOG(22, 4, kFilesysModule, "the device could not be read at offset %" PRIu64 "; the read ends there",
                   device_offset);
            break;
        }
        done += piece;
        slot->position += piece;
    }
    slot->state &= 0xF0;
    return done;
}

// Frees the entry only when the slot owns it as a copy; a borrowed entry is just forgotten.
// Zeroing the slot makes it available to qv_create_df again.
void free_handle_slot(qv_file_handle_slot* slot) {
    if (slot == nullptr) {
        QV_LOG(QV_LOG_MISSING, 1, kFilesysModule, "no handle slot given");
        return;
    }
    if ((slot->state & QV_SLOT_OWNS_ENTRY) != 0 && slot->entry != nullptr) qv_free(slot->entry);
    std::memset(slot, 0, sizeof *slot);
}

// Null when the index or slot number is out of range or the table place is empty. A returned slot
// may still be closed, which its null entry shows.
qv_file_handle_slot* handle_slot(uint16_t handle) {
    qv_file_system_init_info* inst = instance_of(handle);
    return inst != nullptr ? slot_of(inst, handle) : nullptr;
}

void qv_close_df(uint16_t handle) {
    qv_file_system_init_info* inst = instance_of(handle);
    qv_file_handle_slot* slot = inst ? slot_of(inst, handle) : nullptr;
    if (inst == nullptr || slot == nullptr) {
        QV_LOG(QV_LOG_MISSING, 1, kFilesysModule, "handle %u is not an open found file", handle);
        return;
    }
    if (slot->entry == nullptr && (slot->state & 0x0F) == QV_SLOT_READING) {
        QV_LOG(QV_LOG_MISSING, 1, kFilesysModule, "handle %u is closed while a read of it runs", handle);
        return;
    }
    free_handle_slot(slot);
}

void free_instance_common(qv_file_system_init_info* inst) {
    if (inst == nullptr) {
        QV_LOG(QV_LOG_MISSING, 1, kFilesysModule, "no instance given");
        return;
    }
    // The index holds pointers to folder entries, so it is dropped before the tree.
    free_folder_index(inst);
    free_tree(inst);
    // Only an instance that started a bitmap build has a bitmap to release.
    if (inst->bitmap_built.initialised != 0) free_bitmap(inst);
    // Entries borrowed from the tree may be gone by now. That does no harm here, because
    // free_handle_slot follows the pointer only for copies the slot owns.
    for (qv_file_handle_slot& slot : inst->handles) {
        if (slot.entry != nullptr) free_handle_slot(&slot);
    }
    free_framework_state(inst);
    // Locked only now, because free_bitmap waits for the builder thread and would hold up other
    // mounts and look-ups for that long.
    std::lock_guard<std::mutex> hold(table_mutex);
    inst->methods = nullptr;
    // This is the mark that create_instance and find_instance_locked read as released.
    inst->partition = nullptr;
    inst->tree_head = nullptr;
    inst->root = nullptr;
    inst->time_function = nullptr;
    std::memset(&inst->ops, 0, sizeof inst->ops);
    inst->unit_shift = 0;
    inst->block_size = 0;
    inst->plugin_words[0] = inst->plugin_words[1] = 0;
    inst->hooks = qv_volume_hooks{};
}

// Converts 8-bit text (UTF-8 on this platform) to UTF-16: the number of
// UTF-16 units written (without the terminator), or -1 with errno set.
int utf8_to_utf16_buffer(const char* text, uint16_t** buffer, uint32_t length) {
    if (text == nullptr || buffer == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // With a null *buffer the function allocates one, which the caller receives and must release.
    // Otherwise length is the caller's capacity in UTF-16 units, not bytes.
    bool own = *buffer == nullptr;
    if (!own && length == 0) {
        errno = E2BIG;
        return -1;
    }
    if (own) {
        // The byte count is enough for the units: sequences of one to three bytes give one unit,
        // those of four bytes give two. The extra one is for the terminator.
        length = static_cast<uint32_t>(std::strlen(text) + 1);
        *buffer = static_cast<uint16_t*>(qv_malloc(length * 2));
        if (*buffer == nullptr) return -1;
    }
    uint32_t written = 0;
    const std::string_view utf8(text);
    for (size_t at = 0; at < utf8.size();) {
        char32_t value;
        size_t sequence;
        const bool valid = common::utf::decode_utf8(utf8, at, value, sequence);
        at += sequence;
        if (!valid) {
            // A buffer allocated here is withdrawn on malformed text; the caller's own buffer
            // keeps what was written so far, without a terminator.
            if (own) {
                qv_free(*buffer);
                *buffer = nullptr;
            }
            errno = EILSEQ;
            return -1;
        }
        uint32_t needed = value > 0xFFFF ? 2 : 1;
        // The extra 1 reserves the terminator: a buffer of 4 units accepts 3 and refuses the
        // fourth.
        if (written + needed + 1 > length) {
            if (!own) {
                errno = E2BIG;
                return -1;
            }
            // Takes the next multiple of 64 above twice the length, so 100 units grow to 256.
            uint32_t grown = ((length * 2 + 64) / 64) * 64;
            auto* bigger = static_cast<uint16_t*>(qv_re_malloc(*buffer, grown * 2));
            if (bigger == nullptr) return -1;
            *buffer = bigger;
            length = grown;
        }
        if (needed == 2) {  // a surrogate pair
            // U+1F600 leaves 0xF600, whose upper ten bits give 0xD83D and lower ten bits 0xDE00.
            uint32_t v = static_cast<uint32_t>(value) - 0x10000;
            (*buffer)[written++] = static_cast<uint16_t>(0xD800 + (v >> 10));
            (*buffer)[written++] = static_cast<uint16_t>(0xDC00 + (v & 0x3FF));
        } else {
            (*buffer)[written++] = static_cast<uint16_t>(value);
        }
    }
    (*buffer)[written] = 0;
    return static_cast<int>(written);
}
