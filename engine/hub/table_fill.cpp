// Start-up: turns the configuration entries into the hub's plug-in tables.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "devio.h"
#include "hub_internal.h"

namespace hub {
namespace {

// The position is the row of the checker lists that the section fills, so reordering these names
// would move checkers to other rows. The strings are lookup keys and must keep their spelling.
constexpr const char* kCheckerSections[] = {"efi_file_system_tpye", "ldm_file_system_tpye", "i368_file_system_tpye",
                                            "apple_file_system_tpye"};

// The order follows the QV_PROC_ row numbers: index 0 is QV_PROC_RECOVERY and index 5 is
// QV_PROC_MOVE.
constexpr const char* kProcSections[QV_PROC_ROWS] = {"recovery_file_system_tpye", "partition_operation_tpye",
                                                     "file_system_resize_type",   "file_system_create_type",
                                                     "file_system_clear_type",    "file_system_move_type"};

// True when the table exists; a missing one is logged by its name (`what`).
bool table_present(const void* table, const char* what) {
    if (table != nullptr) return true;
    QV_LOG(QV_LOG_MISSING, 0, kModule, "the %s table is missing: it is not filled from the configuration", what);
    return false;
}

// Appends to a circular list, so checkers keep the order in which they are added. The old tail is
// reached through head->prev, which must therefore be overwritten last. In an empty list
// head->prev is the head itself, so the head's next becomes the node too.
void link_tail(fs_check_node* head, fs_check_node* node) {
    node->next = head;
    node->prev = head->prev;
    head->prev->next = node;
    head->prev = node;
}

// The key of a performance_value entry as a buffer size in KiB: the first
// 15 characters read as a decimal number; -1 when that is not 1..1024.
long buffer_kib_from_key(const qv_config_entry* entry) {
    char digits[16] = {};
    // The key has no terminator, so it is copied by length. The cap of 15 leaves the last of the
    // 16 zeroed bytes as the terminator strtol needs.
    size_t length = entry->key_length < 15 ? entry->key_length : 15;
    std::memcpy(digits, entry->key, length);
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(digits, &end, 10);
    // Parsing stops at the first character that is not a digit, so "64k" gives 64. A key without a
    // leading number, "0" and "2048" all give -1.
    if (end == digits || errno != 0 || value < 1 || value > 1024) return -1;
    return value;
}

}  // namespace

// Points every head at itself, which is the empty ring link_tail relies on. It covers all rows,
// including those no section fills. Running it after the fill would drop the nodes already linked.
void reset_checker_lists() {
    list_check_file_system_t& lists = *qv_get_gold_list_check_file_system();
    for (auto& row : lists) {
        for (fs_check_node& head : row) head.next = head.prev = &head;
    }
}

void fill_check_part_array() {
    qv_partition_checker* checkers = qv_get_gold_check_part_array();
    if (!table_present(checkers, "partition-checker")) return;
    for (int n = 0; n < QV_TABLE_SIZE; ++n) {
        qv_config_entry* entry = qv_read_config("partition_system", n);
        // Only the first slot is used, and a number without an entry is set to null explicitly.
        checkers[n] = entry ? reinterpret_cast<qv_partition_checker>(entry->slots[0]) : nullptr;
    }
}

void fill_list_check_file_system() {
    list_check_file_system_t* lists = qv_get_gold_list_check_file_system();
    if (!table_present(lists, "file-system checker")) return;
    for (int row = 0; row < 4; ++row) {
        for (int n = 0; n < QV_TABLE_SIZE; ++n) {
            qv_config_entry* entry = qv_read_config(kCheckerSections[row], n);
            if (entry == nullptr) continue;
            // The slots are read up to the first null, so a checker placed after a gap is not
            // linked.
            for (int slot = 0; slot < QV_CONFIG_SLOTS && entry->slots[slot] != nullptr; ++slot) {
                auto* node = static_cast<fs_check_node*>(qv_malloc(sizeof(fs_check_node)));
                if (node == nullptr) {
                    QV_LOG(QV_LOG_ALLOC, 0, kModule,
                           "no memory for a file-system checker of section %s: the checker lists are incomplete",
                           kCheckerSections[row]);
                    // Gives up on all remaining sections, not just this one. Nodes linked so far
                    // stay in their rings, which remain well formed.
                    return;
                }
                // A configuration slot holds the resolved address of the export.
                node->check = reinterpret_cast<qv_fs_checker>(entry->slots[slot]);
                node->key_length = entry->key_length;
                // The node borrows the key text from the configuration entry, so that entry must
                // outlive the node. The length travels with it because the text is not terminated.
                node->key = entry->key;
                link_tail(&(*lists)[row][n], node);
            }
        }
    }
}

// Entries must be numbered without gaps, since the first missing one ends the search. If several
// entries name the buffer variable, the last with a usable key wins; without one, QV_MAX_BUFFER
// keeps its value.
void apply_performance_value() {
    for (int n = 0; n < QV_TABLE_SIZE; ++n) {
        qv_config_entry* entry = qv_read_config("performance_value", n);
        if (entry == nullptr) return;
        for (int slot = 0; slot < QV_CONFIG_SLOTS && entry->slots[slot] != nullptr; ++slot) {
            if (!is_max_buffer(entry->slots[slot])) continue;
            long kib = buffer_kib_from_key(entry);
            // The key counts KiB and the variable bytes: a key of "64" sets 65536. The upper limit
            // of 1024 gives 1048576, well within 32 bits.
            if (kib > 0) QV_MAX_BUFFER = static_cast<uint32_t>(kib * 1024);
        }
    }
}

// An entry's slots hold addresses inside one module, so the first that the system interface can
// name fills the record. If none can be named, the record stays zeroed.
void fill_module_info() {
    module_info* modules = qv_get_module_info();
    sys_interface* si = sys();
    if (si == nullptr || si->sys == nullptr || si->sys->get_module_name == nullptr) {
        QV_LOG(QV_LOG_UNUSUAL, 0, kModule,
               "the system interface cannot name modules: fault reports will not name the faulting module");
        return;
    }
    for (int n = 0; n < QV_TABLE_SIZE; ++n) {
        qv_config_entry* entry = qv_read_config("qv_module_name", n);
        if (entry == nullptr) continue;
        module_info& record = modules[n];
        std::memset(&record, 0, sizeof record);
        for (void* value : entry->slots) {
            if (value == nullptr) continue;
            // Set again for each slot, because the call receives it by pointer and may change it.
            uint32_t size = sizeof record.path;
            uint32_t length = si->sys->get_module_name(value, record.path, &size);
            // An accepted length leaves room for a terminator in the 260-byte path. Otherwise the
            // path is cleared, so no partial name remains if every slot fails.
            if (length < 1 || length > 259) {
                std::memset(record.path, 0, sizeof record.path);
                continue;
            }
            record.base = value;
            struct stat file_info;
            // A file that cannot be examined gets size 0, but its base and path are kept.
            record.size = stat(record.path, &file_info) == 0 ? static_cast<uint32_t>(file_info.st_size) : 0;
            break;
        }
    }
}

void fill_filesys() {
    filesys_array_t* table = qv_get_gold_filesys();
    if (!table_present(table, "file-system plug-in")) return;
    for (int n = 0; n < QV_TABLE_SIZE; ++n) {
        qv_config_entry* entry = qv_read_config("init_file_system_data", n);
        if (entry == nullptr) continue;
        for (void* value : entry->slots) {
            // The slot is an entry point, called here with its own configuration entry; the table
            // it answers is what gets stored. With several filled slots each one is called and the
            // last answer stands.
            if (value != nullptr) (*table)[n] = reinterpret_cast<qv_init_filesys_entry>(value)(entry);
        }
    }
}

void fill_function_class() {
    qv_solution_function* classes = qv_get_solution_function();
    if (!table_present(classes, "operation")) return;
    for (int n = 0; n < QV_FUNCTION_CLASSES; ++n) {
        qv_config_entry* entry = qv_read_config("function_operation_class", n);
        if (entry == nullptr) continue;
        for (void* value : entry->slots) {
            // Unlike the plug-in entry points, this slot is the operation function itself and is
            // stored without being called. The last filled slot wins.
            if (value != nullptr) classes[n] = reinterpret_cast<qv_solution_function>(value);
        }
    }
}

void fill_proc_function() {
    proc_function_t* proc = qv_get_gold_proc_function();
    if (!table_present(proc, "method")) return;
    for (int row = 0; row < QV_PROC_ROWS; ++row) {
        for (int n = 0; n < QV_TABLE_SIZE; ++n) {
            qv_config_entry* entry = qv_read_config(kProcSections[row], n);
            if (entry == nullptr) continue;
            for (void* value : entry->slots) {
                // Each entry point receives the whole method table, in which the rows and numbers
                // handled earlier are already filled.
                if (value != nullptr) (*proc)[row][n] = reinterpret_cast<qv_scheme_entry>(value)(proc);
            }
            // Every recovery table after the carving plug-in's (number 1)
            // shares its deep-scan method.
            qv_method_table* carving = (*proc)[QV_PROC_RECOVERY][1];
            qv_method_table* table = (*proc)[row][n];
            // Numbers run upwards, so table 1 is already in place when number 2 and later arrive.
            // The copy writes into the plug-in's own table and replaces whatever deep-scan method
            // it held. Without a table at number 1, each keeps its own.
            if (row == QV_PROC_RECOVERY && n >= 2 && carving != nullptr && table != nullptr) {
                table->method[QV_METHOD_DEEP_SCAN] = carving->method[QV_METHOD_DEEP_SCAN];
            }
        }
    }
}

void fill_pragram_function() {
    qv_program_table** programs = qv_get_pragram_function();
    if (!table_present(programs, "partition-program")) return;
    for (int n = 0; n < QV_PROGRAM_TABLES; ++n) {
        qv_config_entry* entry = qv_read_config("pragram_partition_system", n);
        if (entry == nullptr) continue;
        for (void* value : entry->slots) {
            if (value == nullptr) continue;
            // The first filled slot decides, even if its entry point answers null, because the
            // loop ends right after the call.
            programs[n] = reinterpret_cast<qv_program_entry>(value)(entry);
            break;
        }
    }
}

}  // namespace hub
