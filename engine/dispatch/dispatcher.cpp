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
// Derived from the size of the table, so the bounds checks on method numbers follow a change to
// qv_method_table. It relies on the table holding nothing but methods.
constexpr uint32_t kMethodSlots = sizeof(qv_method_table) / sizeof(qv_method);

struct FsOperation {
    const char* name;  // what the log calls the operation
    // First index into the proc_function table; the file-system type is the second.
    uint32_t row;
    bool fixed_entry_zero;   // format always runs entry 0
    bool refuse_mounted;     // resize and move write to the file system
    bool notice_on_failure;  // recovery and move: the GUI waits for a finished notice
};

// The operation record that follows the request data's header.
void* operation_record(qv_operation_data* data) { return reinterpret_cast<uint8_t*>(data) + sizeof *data; }

// Reads the operation record as a scan_request, so notice_on_failure may be set only for
// operations whose record begins with that layout. A request without a notify callback is passed
// over silently.
void send_finished_notice(qv_operation_data* data) {
    auto* request = static_cast<scan_request*>(operation_record(data));
    if (request->notify == nullptr) return;
    qv_info_to_ui info = {};
    info.code = QV_NOTICE_FINISHED << 4;
    // Total and done are both 1, so the receiver sees a completed operation although no method
    // ran.
    info.total = 1;
    info.done = 1;
    info.user = request->user;
    info.object = nullptr;
    request->notify(&info);
}

// Steps shared by every file-system operation; 0 when the method did not run.
int run_fs_operation(void* request_data, uint32_t method, const FsOperation& op) {
    auto* data = static_cast<qv_operation_data*>(request_data);
    // This is the one failure that cannot send a notice: without a request there is no record to
    // take the callback from.
    if (data == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kModule, "%s not run: no request given", op.name);
        return 0;
    }
    // The record lies directly behind the header in the same block, so the caller must allocate
    // both together. body is what the method receives.
    data->body = operation_record(data);
    // Every refusal below leaves through here, so that a front end waiting for the finished notice
    // is released whichever check stops the operation.
    auto fail = [&]() {
        if (op.notice_on_failure) send_finished_notice(data);
        return 0;
    };

    // For file-system operations target holds a par_info pointer;
    // qv_partition_operation_for_system reads the same field as a scheme number.
    auto* par = reinterpret_cast<par_info*>(data->target);
    // A partition without par_volume has no recognised file system, so there is no type to look
    // up. The inner test only picks the log text, since par may be dereferenced only when it is
    // not null.
    if (par == nullptr || par->par_volume == nullptr) {
        if (par == nullptr) {
            QV_LOG(QV_LOG_MISSING, 0, kModule, "%s not run: no partition given", op.name);
        } else {
            QV_LOG(QV_LOG_MISSING, 0, kModule,
                   "%s not run: device %d, partition at byte %llu has no recognised file system", op.name,
                   static_cast<int>(par->dev), static_cast<unsigned long long>(par->start));
        }
        return fail();
    }
    filesys_array_t* filesys_table = qv_get_gold_filesys();
    if (filesys_table == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kModule, "%s not run: the file-system table is not set up", op.name);
        return fail();
    }
    proc_function_t* proc = qv_get_gold_proc_function();
    if (proc == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kModule, "%s not run: the method table is not set up", op.name);
        return fail();
    }
    uint32_t fs_type = par->par_volume->file_system;
    // The type comes from the partition and is checked against the table size before it indexes
    // either table. Both lookups must succeed: one supplies the methods, the other the plug-in
    // that makes the instance.
    qv_method_table* table = fs_type < QV_TABLE_SIZE ? (*proc)[op.row][fs_type] : nullptr;
    filesys* plugin = fs_type < QV_TABLE_SIZE ? (*filesys_table)[fs_type] : nullptr;
    if (table == nullptr || plugin == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kModule,
               "%s not run: device %d, partition at byte %llu: no plug-in handles file system %d", op.name,
               static_cast<int>(par->dev), static_cast<unsigned long long>(par->start), static_cast<int>(fs_type));
        return fail();
    }
    // Format ignores the caller's number: a request with method 3 still runs entry 0. The log
    // lines below show the entry really used.
    uint32_t entry = op.fixed_entry_zero ? 0 : method;
    // An entry past the end and an empty slot both become null and share one refusal.
    qv_method run = entry < kMethodSlots ? table->method[entry] : nullptr;
    if (run == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kModule, "%s not run: file system %d has no method %u", op.name,
               static_cast<int>(fs_type), static_cast<unsigned>(entry));
        return fail();
    }
    if (plugin->mount == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kModule, "%s not run: the plug-in of file system %d has no mount function", op.name,
               static_cast<int>(fs_type));
        return fail();
    }
    // Mounting comes before get_init_data because the instance is expected to exist only
    // afterwards. It runs for each operation, so a plug-in's mount has to cope with a partition it
    // has already mounted.
    if (plugin->mount(par) == QV_MOUNT_FAILED) {
        QV_LOG(QV_LOG_MISSING, 0, kModule,
               "%s not run: device %d, partition at byte %llu: file system %d could not be mounted", op.name,
               static_cast<int>(par->dev), static_cast<unsigned long long>(par->start), static_cast<int>(fs_type));
        return fail();
    }
    // A plug-in without get_init_data is treated like one that returned no instance.
    qv_file_system_init_info* instance = plugin->get_init_data ? plugin->get_init_data(par) : nullptr;
    if (instance == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kModule,
               "%s not run: device %d, partition at byte %llu: file system %d has no instance after mounting", op.name,
               static_cast<int>(par->dev), static_cast<unsigned long long>(par->start), static_cast<int>(fs_type));
        return fail();
    }
    // Any handle other than QV_INVALID_HANDLE means the file system is mounted. Only resize and
    // move set this flag, and the test stands before run so that their methods never start on such
    // a partition.
    if (op.refuse_mounted && par->par_volume->mount.handle != QV_INVALID_HANDLE) {
        // The precision limits the mount name to 103 characters in the log line.
        QV_LOG(QV_LOG_MISSING, 0, kModule,
               "%s refused: device %d, partition at byte %llu is mounted at %.103s (file system %d, method %u)",
               op.name, static_cast<int>(par->dev), static_cast<unsigned long long>(par->start),
               par->par_volume->mount.name, static_cast<int>(fs_type), static_cast<unsigned>(entry));
        return fail();
    }
    // The method's result goes back unchanged, so a method that returns 0 looks to the caller like
    // one that did not run. No finished notice is sent from here on; that is left to the method.
    return run(instance, data->body);
}

}  // namespace

extern "C" {

// The three flags are, in order, fixed entry, refuse mounted and notice on failure. Recovery may
// run on a mounted file system, and a refusal still sends the finished notice.
QV_EXPORT int qv_recovery_data_for_file_system(void* request_data, uint32_t method) {
    QvGuard guard("qv_recovery_data_for_file_system");
    return run_fs_operation(request_data, method, {"recovery", QV_PROC_RECOVERY, false, false, true});
}

// Resize refuses mounted file systems but sends no notice on failure, so the caller learns of a
// refusal only from the 0 returned.
QV_EXPORT int qv_resize_data_for_file_system(void* request_data, uint32_t method) {
    QvGuard guard("qv_resize_data_for_file_system");
    return run_fs_operation(request_data, method, {"resize", QV_PROC_RESIZE, false, true, false});
}

QV_EXPORT int qv_format_data_for_file_system(void* request_data, uint32_t method) {
    QvGuard guard("qv_format_data_for_file_system");
    return run_fs_operation(request_data, method, {"format", QV_PROC_CREATE, true, false, false});
}

// Move sets both flags: a mounted file system is refused, and that refusal also sends the finished
// notice.
QV_EXPORT int qv_move_data_for_file_system(void* request_data, uint32_t method) {
    QvGuard guard("qv_move_data_for_file_system");
    return run_fs_operation(request_data, method, {"move", QV_PROC_MOVE, false, true, true});
}

// Works on a whole disk's partition scheme, so there is no plug-in to mount and no instance to
// fetch. Failures are logged and return 0 without a notice.
QV_EXPORT int qv_partition_operation_for_system(void* request_data, uint32_t method) {
    QvGuard guard("qv_partition_operation_for_system");
    auto* data = static_cast<qv_operation_data*>(request_data);
    if (data == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kModule, "partition operation not run: no request given");
        return 0;
    }
    data->body = operation_record(data);
    uintptr_t scheme = data->target;
    proc_function_t* proc = qv_get_gold_proc_function();
    if (proc == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kModule, "partition operation not run: the method table is not set up");
        return 0;
    }
    // The scheme is compared at its full pointer width before it is used as an index, so a large
    // value cannot be cut down to a valid row.
    qv_method_table* table = scheme < QV_TABLE_SIZE ? (*proc)[QV_PROC_PARTITION][scheme] : nullptr;
    if (table == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kModule, "partition operation not run: no module handles partition scheme %llu",
               static_cast<unsigned long long>(scheme));
        return 0;
    }
    qv_method run = method < kMethodSlots ? table->method[method] : nullptr;
    if (run == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kModule, "partition operation not run: partition scheme %llu has no method %u",
               static_cast<unsigned long long>(scheme), static_cast<unsigned>(method));
        return 0;
    }
    // The record is the first argument here and the second is null, whereas file-system methods
    // get the instance first and the record second. A method written for one kind of table cannot
    // serve in the other.
    return run(data->body, nullptr);
}

}  // extern "C"
