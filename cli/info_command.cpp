// `fennick-cli info`: what engine start-up assembled from the configuration.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cli.h"
#include "corehub.h"
#include "logsetup.h"

namespace cli {
namespace {

const char* const kProcRows[QV_PROC_ROWS] = {"recovery", "partition operations", "resize",
                                             "format",   "clear",                "move"};

void print_modules() {
    std::printf("Modules:\n");
    const module_info* modules = qv_get_module_info();
    int count = 0;
    for (int n = 0; n < QV_TABLE_SIZE; ++n) {
        if (modules[n].base == nullptr) continue;
        std::printf("  %3d  %s (%u bytes)\n", n, modules[n].path, modules[n].size);
        ++count;
    }
    if (count == 0) std::printf("  none\n");
}

void print_file_systems() {
    std::printf("File-system plug-ins (number: type code, methods):\n");
    filesys_array_t& table = *qv_get_gold_filesys();
    proc_function_t& proc = *qv_get_gold_proc_function();
    int count = 0;
    for (int n = 0; n < QV_TABLE_SIZE; ++n) {
        if (table[n] == nullptr) continue;
        std::printf("  %3d: type %lu", n, static_cast<unsigned long>(table[n]->type));
        for (int row = 0; row < QV_PROC_ROWS; ++row) {
            qv_method_table* methods = proc[row][n];
            if (methods == nullptr) continue;
            std::printf(", %s", kProcRows[row]);
            for (int m = 0; m < 16; ++m) {
                if (methods->method[m] != nullptr) std::printf(" %d", m);
            }
        }
        std::printf("\n");
        ++count;
    }
    if (count == 0) std::printf("  none\n");
}

void print_counts() {
    int checkers = 0;
    qv_partition_checker* part = qv_get_gold_check_part_array();
    for (int n = 0; n < QV_TABLE_SIZE; ++n) checkers += part[n] != nullptr;
    int classes = 0;
    qv_solution_function* functions = qv_get_solution_function();
    for (int n = 0; n < QV_FUNCTION_CLASSES; ++n) classes += functions[n] != nullptr;
    std::printf("Partition-table checkers: %d\n", checkers);
    std::printf("Operation functions: %d\n", classes);
    std::printf("Read buffer: %u bytes\n", QV_MAX_BUFFER);
}

void print_problems() {
    std::printf("Configuration problems:\n");
    if (qv_config_problem(0) == nullptr) std::printf("  none\n");
    for (int i = 0; const char* problem = qv_config_problem(i); ++i) std::printf("  %s\n", problem);
}

}  // namespace

int info_command(const Options& /*options*/) {
    start_engine();
    char folder[PATH_MAX];
    std::printf("Engine started. Log: %s/%s\n", getcwd(folder, sizeof folder) ? folder : ".", QV_LOG_FILE_NAME);
    print_modules();
    print_file_systems();
    print_counts();
    print_problems();
    return 0;
}

}  // namespace cli
