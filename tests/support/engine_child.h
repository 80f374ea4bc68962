// Runs engine start-up in a child process with a given configuration
// written beside the test program, where start-up looks for it.
#pragma once

#include <dlfcn.h>

#include <functional>
#include <string>

#include "corehub.h"
#include "logsetup.h"
#include "test_support.h"

namespace testing_support {

inline ChildResult start_engine_with(const std::string& config, const std::function<std::string()>& inspect) {
    write_file(program_folder() / QV_CONFIG_FILE_NAME, config);
    return run_in_child([&](int report_fd) {
        qv_init_engine();
        report(report_fd, inspect());
        return 0;
    });
}

// An exported symbol of a test plug-in that start-up has loaded.
inline void* plugin_symbol(const char* module, const char* symbol) {
    std::string path = (program_folder() / module).string();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    return handle ? dlsym(handle, symbol) : nullptr;
}

}  // namespace testing_support
