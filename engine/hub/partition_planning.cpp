// Partition-operation planning: each planned step derives a new partition
// list of a disk from its current one (the partition-table module builds
// it), and the hub keeps the chain of lists: a derived list's sentinel has
// a step number one above its origin's, the origin's sentinel names the
// step's returned entry in `oper`, that entry names the origin's sentinel
// in `prev_state`, and the disk's plan points at the newest list. Stepping
// back unwinds the chain; applying runs each disk's partition program.
#include <cstring>

#include "ui_internal.h"

namespace {

// Turns a requested start, end and kind into a create, delete or move/resize step, has the
// partition module build the derived list, and makes that list the disk's current one. Requests
// are checked before any link is written, so a refused one leaves the chain as it was. Undoing
// goes through drop_newest, whether for one step, for all of them or when a disk's lists are
// released. Applying runs a program for each disk's current list and then rebuilds the lists, so
// entries and sentinels obtained earlier must not be used after it.
constexpr int kMaxSteps = 256;  // step numbers are one byte

// Judges a planning copy by the kind of the entry it stands for. A missing neighbour counts as no
// gap.
bool is_gap(partition* entry) {
    return entry != nullptr && hub::answering_entry(entry)->par_info.kind == QV_PART_UNALLOCATED;
}

// The entry of a derived list that its planning step returned (the one
// that remembers the list it was derived from), or null.
partition* returned_entry(partition* sentinel) {
    // The limit of 4096 entries ends the walk if the links never lead back to the sentinel.
    int guard = 0;
    for (partition* p = sentinel->next; p != nullptr && p != sentinel && guard < 4096; p = p->next, ++guard) {
        if (p->prev_state != nullptr) return p;
    }
    return nullptr;
}

// Undoes the newest planning step of a disk; false when the disk shows its
// real list already.
bool drop_newest(disk_partition* head) {
    partition* newest = hub::current_list(head);
    // With no derived list there is nothing to undo; plan is still set to the real list so that
    // the two agree.
    if (newest == nullptr || newest == head->list) {
        head->plan = head->list;
        return false;
    }
    partition* returned = returned_entry(newest);
    partition* previous = returned != nullptr ? returned->prev_state : nullptr;
    if (previous == nullptr) {
        // A broken chain: fall back to the real list rather than lose the disk.
        QV_LOG(QV_LOG_MISSING, 0, hub::kModule,
               "device %d: the planned list of step %d does not name the list it came from; back to the real list",
               head->dev, newest->step);
        previous = head->list;
    }
    // Removes the traces of the undone step from the list that becomes current again. Only entries
    // with oper set lose their two texts; the others keep theirs.
    auto clear = [](partition* p) {
        if (p->oper == nullptr) return;
        std::memset(p->text_a, 0, sizeof p->text_a);
        std::memset(p->text_b, 0, sizeof p->text_b);
        p->oper = nullptr;
    };
    clear(previous);
    int guard = 0;
    for (partition* p = previous->next; p != nullptr && p != previous && guard < 4096; p = p->next, ++guard) clear(p);
    // The plan moves to the older list before the newest is released, so it does not point at
    // freed memory.
    head->plan = previous;
    qv_release_partition_info_list(newest);
    // The sentinel inside the disk record is not a heap block of its own and goes when the record
    // is freed.
    if (newest != &head->sentinel) qv_free(newest);
    return true;
}

}  // namespace

namespace hub {

// Answers one group of flags per call: the partition kind writes out[0] to out[3], the recovery
// kind writes only out[4], so a buffer used for both needs five bytes. Any other kind returns 0
// and leaves out untouched.
int qv_get_patition_func_invalid(partition* entry, int kind, char* out) {
    if (entry == nullptr || out == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kModule, "no partition or no answer buffer given: operation flags not answered");
        return 0;
    }
    partition* real = answering_entry(entry);
    uint32_t fs_type = real->par_info.par_volume != nullptr ? real->par_info.par_volume->file_system : 0;
    if (kind == QV_FUNC_KIND_PARTITION) {
        bool gap = real->par_info.kind == QV_PART_UNALLOCATED;
        bool used = !gap && real->par_info.kind != 0;
        // Neighbours are those of the list the entry is in (a planning list may differ from the disk).
        bool gap_beside = is_gap(entry->prev) || is_gap(entry->next);
        bool resizable = false;
        proc_function_t* proc = qv_get_gold_proc_function();
        // fs_type is 0 when the entry has no volume. The range test guards the table index, and
        // either a resize or a move routine is enough to count as resizable.
        if (proc != nullptr && fs_type != 0 && fs_type < QV_TABLE_SIZE) {
            resizable = (*proc)[QV_PROC_RESIZE][fs_type] != nullptr || (*proc)[QV_PROC_MOVE][fs_type] != nullptr;
        }
        out[0] = gap ? 1 : 0;
        out[1] = used ? 1 : 0;
        // For example, a used partition with a gap after it and neither routine installed gives 0,
        // 1, 1, 0.
        out[2] = used && gap_beside ? 1 : 0;
        out[3] = used && resizable ? 1 : 0;
        return 1;
    }
    if (kind == QV_FUNC_KIND_RECOVERY) {
        out[4] = fs_type == QV_FS_RAW ? 0 : 1;
        return 1;
    }
    return 0;
}

// Fills out with the gap before, the gap after, the reserve and the partition's own length. Only
// the directly adjacent entries count: a 100 GB partition with a 20 GB gap before it and another
// partition after it gives 20 GB, 0, its reserve and 100 GB.
int qv_get_adjust_size(partition* entry, uint64_t out[4]) {
    if (entry == nullptr || out == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kModule, "no partition or no answer buffer given: free sizes not answered");
        return 0;
    }
    partition* real = answering_entry(entry);
    out[0] = is_gap(entry->prev) ? answering_entry(entry->prev)->par_info.length : 0;
    out[1] = is_gap(entry->next) ? answering_entry(entry->next)->par_info.length : 0;
    out[2] = real->par_info.reserve;
    out[3] = real->par_info.length;
    return 1;
}

// Returns the sentinel of the new list, not the entry the module made, or null when nothing was
// planned.
partition* qv_parse_partition_operation(partition* entry, void* operation) {
    auto* oper = static_cast<qv_partition_operation*>(operation);
    if (entry == nullptr || oper == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kModule, "no partition or no operation given: nothing planned");
        return nullptr;
    }
    if (oper->new_boff < oper->new_loff) {
        QV_LOG(QV_LOG_MISSING, 0, kModule,
               "device %d: operation not planned: the new end (byte %llu) lies before the new start (byte %llu)",
               entry->dev, static_cast<unsigned long long>(oper->new_boff),
               static_cast<unsigned long long>(oper->new_loff));
        return nullptr;
    }
    partition* real = answering_entry(entry);
    const par_info& info = real->par_info;
    uint32_t method;
    // The entry's own kind is tested first, so a request on a gap is a creation whatever new_kind
    // says.
    if (info.kind == QV_PART_UNALLOCATED) {
        // The block size matters only when a file system above 1 is wanted outside a container.
        // With QV_MAX_BUFFER at its initial 8192, 4096 passes while 256 and 16384 are refused.
        if (oper->file_system > 1 && oper->new_kind != QV_PART_CONTAINER &&
            (oper->new_blk < 512 || oper->new_blk > QV_MAX_BUFFER)) {
            QV_LOG(QV_LOG_MISSING, 0, kModule,
                   "device %d: new partition not planned: block size %u of file system %u is outside 512 to %u bytes",
                   entry->dev, static_cast<unsigned>(oper->new_blk), static_cast<unsigned>(oper->file_system),
                   static_cast<unsigned>(QV_MAX_BUFFER));
            return nullptr;
        }
        method = QV_PLAN_CREATE;
    } else if (oper->new_kind == QV_PART_UNALLOCATED) {
        method = QV_PLAN_DELETE;
    } else {
        // new_boff is the byte after the last one: for a partition at 1000 with length 500, a
        // request for 1000 to 1500 changes nothing and returns null without a log entry.
        if (oper->new_loff == info.start && oper->new_boff == info.start + info.length) return nullptr;
        method = QV_PLAN_MOVE_RESIZE;
    }
    disk_partition* head = entry->dev < QV_MAX_DEVICES ? qv_get_gold_partiton()[entry->dev] : nullptr;
    partition* current = head != nullptr ? current_list(head) : nullptr;
    if (current == nullptr) {
        if (method == QV_PLAN_DELETE) {
            QV_LOG(QV_LOG_MISSING, 0, kModule, "device %d has no partition list: deletion not planned", entry->dev);
        } else {
            disk_head(entry->dev, "operation not planned");  // logs why the disk has no list
        }
        return nullptr;
    }
    // Planning continues from the newest list only; a step from an older
    // list would fork the chain that stepping back unwinds.
    if (entry->current_head != nullptr && entry->current_head != current) {
        QV_LOG(QV_LOG_MISSING, 0, kModule,
               "device %d: operation not planned: the partition at byte %llu is not in the current list (it belongs "
               "to an older plan)",
               entry->dev, static_cast<unsigned long long>(answering_entry(entry)->par_info.start));
        return nullptr;
    }
    // Step 254 may still be followed by 255, but after 255 the next number would wrap to 0 in its
    // byte.
    if (current->step >= kMaxSteps - 1) {
        QV_LOG(QV_LOG_MISSING, 0, kModule, "device %d: operation not planned: %d planning steps already, no more fit",
               entry->dev, current->step);
        return nullptr;
    }
    qv_solution_function partition_function = qv_get_solution_function()[1];
    if (partition_function == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kModule, "operation not planned: no partition-operation module is installed");
        return nullptr;
    }
    // The module is handed only the address of data and has to reach record by its place behind
    // it, so the order of these two members must stay.
    struct {
        qv_operation_data data;
        qv_partition_request record;
    } request = {};
    request.data.target = head->scheme;
    request.record.source = entry;
    request.record.operation = *oper;
    partition_function(&request.data, method);
    // The module's return value is ignored; success shows only in the result it stored in the
    // record.
    partition* result = request.record.result;
    if (result == nullptr) return nullptr;
    partition* derived = result->current_head;
    // Linking a list to itself as its own origin would leave stepping back with no older list to
    // reach.
    if (derived == nullptr || derived == current) {
        QV_LOG(QV_LOG_MISSING, 0, kModule,
               "device %d: operation not planned: the partition-table module returned an entry without a list of its "
               "own",
               entry->dev);
        return nullptr;
    }
    derived->step = static_cast<uint8_t>(current->step + 1);
    // Must be set before qv_set_current_patition, which finds the disk through the sentinel's dev.
    derived->dev = head->dev;
    current->oper = result;
    // This is the link drop_newest follows back; without it, undoing would fall through to the
    // real list and skip the steps between.
    result->prev_state = current;
    qv_set_current_patition(derived);
    return derived;
}

int qv_step_back_partition_operation(uint8_t dev) {
    disk_partition* head = disk_head(dev, "planning step not undone");
    if (head == nullptr) return 0;
    return drop_newest(head) ? 1 : 0;
}

// Returns 1 when the disk ends on its real list, including when nothing was planned, whereas
// undoing a single step returns 0 in that case.
int step_back_all(uint8_t dev) {
    disk_partition* head = disk_head(dev, "planning steps not undone");
    if (head == nullptr) return 0;
    // A chain holds at most 255 derived lists, as step numbers end at 255, so 256 rounds are
    // enough to unwind it.
    for (int n = 0; n < kMaxSteps && current_list(head) != head->list; ++n) {
        if (!drop_newest(head)) break;
    }
    return current_list(head) == head->list ? 1 : 0;
}

// Returns 1 unless a disk's planned list had no program or a program could not be built. What run
// itself reports is not looked at, and one disk's failure does not stop the others.
int qv_apply_partition_operation(uint32_t argument) {
    disk_partition** lists = qv_get_gold_partiton();
    if (lists == nullptr) {
        QV_LOG(QV_LOG_NOT_STARTED, 0, kModule, "the partition lists are not set up: nothing applied");
        return 0;
    }
    qv_program_table** programs = qv_get_pragram_function();
    if (programs == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kModule, "the partition program table is not set up: nothing applied");
        return 0;
    }
    bool ran = false;
    bool all_ran = true;
    for (int dev = 0; dev < QV_MAX_DEVICES; ++dev) {
        disk_partition* head = lists[dev];
        if (head == nullptr || head->scheme >= QV_PROGRAM_TABLES) continue;  // 255: no partition-table module
        qv_program_table* table = programs[head->scheme];
        qv_program_build build = table != nullptr ? table->build : nullptr;
        qv_program_run run = table != nullptr ? table->run : nullptr;
        if (build == nullptr || run == nullptr) {
            // A missing program counts as a failure only if the disk has planned steps; an
            // unchanged disk is passed over.
            if (current_list(head) != head->list) {
                QV_LOG(QV_LOG_MISSING, 0, kModule,
                       "device %d: partition scheme %u has no program: planned operations not applied", dev,
                       head->scheme);
                all_ran = false;
            }
            continue;
        }
        // This is also done for a disk without planned steps, whose current list is its real one.
        void* program = build(current_list(head));
        if (program == nullptr) {
            QV_LOG(QV_LOG_MISSING, 0, kModule,
                   "device %d: the partition program could not be built: planned operations not applied", dev);
            all_ran = false;
            continue;
        }
        run(program, argument);
        ran = true;
    }
    // One program run is enough to rebuild all disks, so plans that could not be applied to other
    // disks are dropped here too.
    if (ran) {
        // The tables changed: build every partition list again.
        for (int dev = 0; dev < QV_MAX_DEVICES; ++dev) {
            if (lists[dev] != nullptr) qv_release_partition_info(lists[dev]);
        }
        qv_init_partitions();
    }
    return all_ran ? 1 : 0;
}

// Only moves the plan pointer; the list that was current before is neither released nor unlinked.
int qv_set_current_patition(partition* sentinel) {
    if (sentinel == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kModule, "no planned list given: nothing made current");
        return 0;
    }
    disk_partition* head = disk_head(sentinel->dev, "planned list not made current");
    if (head == nullptr) return 0;
    head->plan = sentinel;
    return 1;
}

}  // namespace hub

extern "C" {

QV_EXPORT void qv_release_current_partition_operate(disk_partition* head) {
    if (head != nullptr) drop_newest(head);
}

QV_EXPORT void qv_release_partition_info(disk_partition* head) {
    if (head == nullptr) return;
    // Derived lists go before the real one, because undoing a step writes to the list it came
    // from.
    for (int n = 0; n < kMaxSteps && hub::current_list(head) != head->list; ++n) {
        if (!drop_newest(head)) break;
    }
    qv_release_partition_info_list(head->list);
    disk_partition** lists = qv_get_gold_partiton();
    // The slot is cleared before the record is freed, and only if it still holds this record, so a
    // different one stored there stays.
    if (head->dev < QV_MAX_DEVICES && lists[head->dev] == head) lists[head->dev] = nullptr;
    qv_free(head);
}

}  // extern "C"
