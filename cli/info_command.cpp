// `fennick-cli info`: what engine start-up assembled from the configuration.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cli.h"
#include "corehub.h"
#include "logsetup.h"
#include "output.h"

namespace cli {
namespace {

// Prints the state of the engine's tables after start-up as plain text: modules, file-system
// plug-ins with their methods, totals and configuration problems. The command attaches the images
// and starts the engine first, because the print functions only read global tables which that
// start fills. Those tables have a fixed size with empty slots in between, so each function skips
// null entries and the numbers shown are slot numbers.
const char* const kProcRows[QV_PROC_ROWS] = {"recovery", "partition operations", "resize", "format", "clear", "move"};

void print_modules() {
    std::fprintf(out(), "Modules:\n");
    const module_info* modules = qv_get_module_info();
    int count = 0;
    for (int n = 0; n < QV_TABLE_SIZE; ++n) {
        if (modules[n].base == nullptr) continue;
        std::fprintf(out(), "  %3d  %s (%u bytes)\n", n, modules[n].path, modules[n].size);
        ++count;
    }
    if (count == 0) std::fprintf(out(), "  none\n");
}

void print_file_systems() {
    std::fprintf(out(), "File-system plug-ins (number: type code, methods):\n");
    filesys_array_t& table = *qv_get_gold_filesys();
    proc_function_t& proc = *qv_get_gold_proc_function();
    int count = 0;
    for (int n = 0; n < QV_TABLE_SIZE; ++n) {
        if (table[n] == nullptr) continue;
        std::fprintf(out(), "  %3d: type %lu", n, static_cast<unsigned long>(table[n]->type));
        for (int row = 0; row < QV_PROC_ROWS; ++row) {
            // The method tables are indexed by row first and plug-in second, and the row number
            // also picks the label from kProcRows. A plug-in without a table for a row gets no
            // mention of that row.
            qv_method_table* methods = proc[row][n];
            if (methods == nullptr) continue;
            std::fprintf(out(), ", %s", kProcRows[row]);
            for (int m = 0; m < 16; ++m) {
                // Prints the slot numbers of the methods present: slots 0 and 3 filled in the
                // first row read as "recovery 0 3".
                if (methods->method[m] != nullptr) std::fprintf(out(), " %d", m);
            }
        }
        std::fprintf(out(), "\n");
        ++count;
    }
    if (count == 0) std::fprintf(out(), "  none\n");
}

void print_counts() {
    int checkers = 0;
    qv_partition_checker* part = qv_get_gold_check_part_array();
    // The comparison adds 1 for a filled slot and 0 for an empty one.
    for (int n = 0; n < QV_TABLE_SIZE; ++n) checkers += part[n] != nullptr;
    int classes = 0;
    qv_solution_function* functions = qv_get_solution_function();
    for (int n = 0; n < QV_FUNCTION_CLASSES; ++n) classes += functions[n] != nullptr;
    std::fprintf(out(), "Partition-table checkers: %d\n", checkers);
    std::fprintf(out(), "Operation functions: %d\n", classes);
    std::fprintf(out(), "Read buffer: %u bytes\n", QV_MAX_BUFFER);
}

void print_problems() {
    std::fprintf(out(), "Configuration problems:\n");
    if (qv_config_problem(0) == nullptr) std::fprintf(out(), "  none\n");
    // The engine hands out problems by index and returns null after the last one, which ends the
    // loop.
    for (int i = 0; const char* problem = qv_config_problem(i); ++i) std::fprintf(out(), "  %s\n", problem);
}

}  // namespace

int info_command(const Options& options) {
    bool images_ok = attach_images(options);
    start_engine(options);
    char folder[PATH_MAX];
    // Without a readable current folder the path falls back to ".", which still names the place
    // relative to where the program was started.
    std::fprintf(out(), "Engine started. Log: %s/%s\n", getcwd(folder, sizeof folder) ? folder : ".", QV_LOG_FILE_NAME);
    print_modules();
    print_file_systems();
    print_counts();
    print_problems();
    return images_ok ? 0 : 2;  // an image that cannot be opened
}

}  // namespace cli
