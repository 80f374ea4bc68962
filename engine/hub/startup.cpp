// Engine start-up: log, system interface, configuration, tables, disks.
#include <atomic>
#include <cstdlib>

#include "devio.h"
#include "hub_internal.h"

namespace {

// Set by the first qv_init_engine call and not cleared afterwards. The exchange tests and sets in
// one step, so of two threads calling together just one runs the start-up.
std::atomic<bool> engine_started{false};

void close_log_at_exit() { qv_exit_log(); }

}  // namespace

// The order matters: the checker rings must be reset before anything is appended to them, and the
// fill steps read entries through qv_read_config, so they follow qv_init_config.
extern "C" QV_EXPORT void qv_init_engine(void) {
    if (engine_started.exchange(true)) {
        QV_LOG(QV_LOG_UNUSUAL, 0, hub::kModule, "the engine has already been started; nothing done");
        return;
    }
    hub::install_fault_handlers();
    hub::reset_checker_lists();
    qv_init_log();
    qv_init_sys();
    qv_init_config();
    {
        QvGuard guard("qv_init_gold_data_to_config");
        hub::fill_check_part_array();
        hub::fill_list_check_file_system();
        hub::apply_performance_value();
    }
    {
        QvGuard guard("qv_init_module");
        hub::fill_module_info();
    }
    {
        QvGuard guard("qv_init_hd");
        qv_init_hd();
    }
    {
        QvGuard guard("qv_init_partitions");
        qv_init_partitions();
    }
    {
        QvGuard guard("qv_init_filesystem");
        hub::fill_filesys();
    }
    {
        QvGuard guard("qv_init_function");
        hub::fill_function_class();
        hub::fill_proc_function();
        hub::fill_pragram_function();
    }
    std::atexit(close_log_at_exit);
}
