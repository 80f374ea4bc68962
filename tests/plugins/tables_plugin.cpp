// A plug-in for start-up tests: entry points of every kind the configuration
// can name, with counters the tests read back.
#include "corehub.h"
#include "logsetup.h"

namespace {

// The return values tell the tables apart: calling through the fourth slot gives 3 for recovery_0
// and recovery_2, but 1003 for recovery_1.
int method_own_deep_scan(void*, void*) { return 3; }
int method_carving_deep_scan(void*, void*) { return 1003; }

filesys table_a = {101};
filesys table_b = {102};
qv_method_table recovery_0 = {{nullptr, nullptr, nullptr, method_own_deep_scan}};
qv_method_table recovery_1 = {{nullptr, nullptr, nullptr, method_carving_deep_scan}};
qv_method_table recovery_2 = {{nullptr, nullptr, nullptr, method_own_deep_scan}};
qv_program_table program = {};

}  // namespace

extern "C" {

QV_EXPORT int tp_init_a_calls;
QV_EXPORT int tp_init_b_calls;
QV_EXPORT int tp_program_calls;
// Holds -1 until tp_program first stores an entry's number here, so a real number 0 can be told
// from no call at all.
QV_EXPORT int tp_program_last_number = -1;
QV_EXPORT int tp_plain_value = 7;

QV_EXPORT filesys* tp_init_a(qv_config_entry*) {
    ++tp_init_a_calls;
    return &table_a;
}
QV_EXPORT filesys* tp_init_b(qv_config_entry*) {
    ++tp_init_b_calls;
    return &table_b;
}
QV_EXPORT qv_method_table* tp_recovery_0(void*) { return &recovery_0; }
QV_EXPORT qv_method_table* tp_recovery_1(void*) { return &recovery_1; }
QV_EXPORT qv_method_table* tp_recovery_2(void*) { return &recovery_2; }
QV_EXPORT int tp_part_check(disk_partition*, uint8_t) { return 0; }

// A partition-table checker that lists the whole disk as one partition.
QV_EXPORT int tp_part_whole(disk_partition* head, uint8_t dev) {
    auto* entry = static_cast<partition*>(qv_malloc(sizeof(partition)));
    if (entry == nullptr) return -1;
    entry->dev = dev;
    entry->current_head = &head->sentinel;
    entry->par_info.dev = dev;
    entry->par_info.kind = QV_PART_ORDINARY;
    entry->par_info.length = qv_get_gold_dev()[dev]->size;
    // The new entry goes in at the tail. The old last node must be reached through sentinel.prev
    // before that pointer is overwritten. In an empty circular list that node is the sentinel
    // itself, so both of its links end up at the new entry.
    entry->next = &head->sentinel;
    entry->prev = head->sentinel.prev;
    head->sentinel.prev->next = entry;
    head->sentinel.prev = entry;
    return 1;
}
// Answers with a negative result and leaves the list alone, whereas tp_part_check answers 0 and
// tp_part_whole 1.
QV_EXPORT int tp_part_give_up(disk_partition*, uint8_t) { return -1; }
QV_EXPORT int tp_fs_check_a(void*, par_info*) { return 1; }
QV_EXPORT int tp_fs_check_b(void*, par_info*) { return 1; }
QV_EXPORT int tp_solution_a(void*, uint32_t) { return 1; }
QV_EXPORT int tp_solution_b(void*, uint32_t) { return 2; }
QV_EXPORT qv_program_table* tp_program(qv_config_entry* entry) {
    ++tp_program_calls;
    // Reads the entry without a null check, so callers must pass a real one.
    tp_program_last_number = entry->number;
    return &program;
}

}  // extern "C"
