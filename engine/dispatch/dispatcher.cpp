// The operation dispatcher: finds, from a partition's file-system type (or
// a disk's partition scheme), the plug-in method table in the hub's
// proc_function rows, makes sure the plug-in has an instance for the
// partition, and runs the requested method on the calling operation thread.
//
// Writing methods (resize, move) never run on a mounted file system: where
// the original platform locked the volume, this one refuses the operation.
#include "opdispatch.h"

#include "logsetup.h"

namespace {

constexpr const char* kModule = "opdispatch";
constexpr const char* kFunction = "qv_recovery_data_for_file_system()";
constexpr uint32_t kMethodSlots = sizeof(qv_method_table) / sizeof(qv_method);

struct FsOperation {
    uint32_t row;
    bool fixed_entry_zero;  // format always runs entry 0
    bool refuse_mounted;    // resize and move write to the file system
    bool notice_on_failure; // recovery and move: the GUI waits for a finished notice
};

// The operation record that follows the request data's header.
void* operation_record(qv_operation_data* data) { return reinterpret_cast<uint8_t*>(data) + sizeof *data; }

void send_finished_notice(qv_operation_data* data) {
    auto* request = static_cast<scan_request*>(operation_record(data));
    if (request->notify == nullptr) return;
    qv_info_to_ui info = {};
    info.code = QV_NOTICE_FINISHED << 4;
    info.total = 1;
    info.done = 1;
    info.user = request->user;
    info.object = nullptr;
    request->notify(&info);
}

// Steps shared by every file-system operation; 0 when the method did not run.
int run_fs_operation(void* request_data, uint32_t method, const FsOperation& op) {
    auto* data = static_cast<qv_operation_data*>(request_data);
    if (data == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, kModule, kFunction, "request data == %p system of serious error!",
                           request_data);
        return 0;
    }
    data->body = operation_record(data);
    auto fail = [&]() {
        if (op.notice_on_failure) send_finished_notice(data);
        return 0;
    };

    auto* par = reinterpret_cast<par_info*>(data->target);
    if (par == nullptr || par->par_volume == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, kModule, kFunction, "par == %p , par->par_volume == %p ,system of serious error!",
                           static_cast<void*>(par), par ? static_cast<void*>(par->par_volume) : nullptr);
        return fail();
    }
    filesys_array_t* filesys_table = qv_get_gold_filesys();
    if (filesys_table == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, kModule, kFunction, "qv_get_gold_filesys() == %p system of serious error!",
                           static_cast<void*>(filesys_table));
        return fail();
    }
    proc_function_t* proc = qv_get_gold_proc_function();
    if (proc == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, kModule, kFunction,
                           "qv_get_gold_proc_function() == %p system of serious error!", static_cast<void*>(proc));
        return fail();
    }
    uint32_t fs_type = par->par_volume->file_system;
    qv_method_table* table = fs_type < QV_TABLE_SIZE ? (*proc)[op.row][fs_type] : nullptr;
    filesys* plugin = fs_type < QV_TABLE_SIZE ? (*filesys_table)[fs_type] : nullptr;
    if (table == nullptr || plugin == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, kModule, kFunction, "Does not support the %d file system!",
                           static_cast<int>(fs_type));
        return fail();
    }
    uint32_t entry = op.fixed_entry_zero ? 0 : method;
    qv_method run = entry < kMethodSlots ? table->method[entry] : nullptr;
    if (run == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, kModule, kFunction, "file system %d: The %d method is not supported!",
                           static_cast<int>(fs_type), static_cast<int>(entry));
        return fail();
    }
    if (plugin->mount == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, kModule, kFunction,
                           "file system %d: Do not have an initialization function!", static_cast<int>(fs_type));
        return fail();
    }
    if (plugin->mount(par) == QV_MOUNT_FAILED) {
        qv_log_error_write(QV_LOG_MISSING, 0, kModule, kFunction, "file system %d: Initialization failed!",
                           static_cast<int>(fs_type));
        return fail();
    }
    qv_file_system_init_info* instance = plugin->get_init_data ? plugin->get_init_data(par) : nullptr;
    if (instance == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, kModule, kFunction, "filesystem %d: not find Initialization data!",
                           static_cast<int>(fs_type));
        return fail();
    }
    if (op.refuse_mounted && par->par_volume->mount.handle != QV_INVALID_HANDLE) {
        qv_log_error_write(QV_LOG_MISSING, 0, kModule, kFunction,
                           "file system %d: the partition is mounted at %.103s, the %d method is refused!",
                           static_cast<int>(fs_type), par->par_volume->mount.name, static_cast<int>(entry));
        return fail();
    }
    return run(instance, data->body);
}

}  // namespace

extern "C" {

QV_EXPORT int qv_recovery_data_for_file_system(void* request_data, uint32_t method) {
    QvGuard guard("qv_recovery_data_for_file_system");
    return run_fs_operation(request_data, method, {QV_PROC_RECOVERY, false, false, true});
}

QV_EXPORT int qv_resize_data_for_file_system(void* request_data, uint32_t method) {
    QvGuard guard("qv_resize_data_for_file_system");
    return run_fs_operation(request_data, method, {QV_PROC_RESIZE, false, true, false});
}

QV_EXPORT int qv_format_data_for_file_system(void* request_data, uint32_t method) {
    QvGuard guard("qv_format_data_for_file_system");
    return run_fs_operation(request_data, method, {QV_PROC_CREATE, true, false, false});
}

QV_EXPORT int qv_move_data_for_file_system(void* request_data, uint32_t method) {
    QvGuard guard("qv_move_data_for_file_system");
    return run_fs_operation(request_data, method, {QV_PROC_MOVE, false, true, true});
}

QV_EXPORT int qv_partition_operation_for_system(void* request_data, uint32_t method) {
    QvGuard guard("qv_partition_operation_for_system");
    constexpr const char* kPartFunction = "qv_partition_operation_for_system()";
    auto* data = static_cast<qv_operation_data*>(request_data);
    if (data == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, kModule, kPartFunction, "request data == %p system of serious error!",
                           request_data);
        return 0;
    }
    data->body = operation_record(data);
    uintptr_t scheme = data->target;
    proc_function_t* proc = qv_get_gold_proc_function();
    if (proc == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, kModule, kPartFunction,
                           "qv_get_gold_proc_function() == %p system of serious error!", static_cast<void*>(proc));
        return 0;
    }
    qv_method_table* table = scheme < QV_TABLE_SIZE ? (*proc)[QV_PROC_PARTITION][scheme] : nullptr;
    if (table == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, kModule, kPartFunction, "Does not support the %d partition system!",
                           static_cast<int>(scheme));
        return 0;
    }
    qv_method run = method < kMethodSlots ? table->method[method] : nullptr;
    if (run == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, kModule, kPartFunction, "partiton system %d: The %d method is not supported!",
                           static_cast<int>(scheme), static_cast<int>(method));
        return 0;
    }
    return run(data->body, nullptr);
}

}  // extern "C"
