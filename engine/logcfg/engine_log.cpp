// The engine log: fixed 255-byte records in qv_log_file.log in the current
// directory, written from the start again once the file would pass 16 MiB.
#include <stdarg.h>

#include <cstdio>
#include <cstring>

#include "corehub.h"
#include "log_record.h"
#include "logsetup.h"

namespace {

FILE* log_stream;
qv_lock log_lock;
qv_log_callback after_write;

void notice(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

}  // namespace

extern "C" {

QV_EXPORT int qv_init_log(void) {
    if (log_lock.lock_ops == nullptr) qv_create_lock(&log_lock);
    qv_lock_enter(&log_lock);
    if (log_stream != nullptr) {
        notice("\n log file has already open !\n");
        qv_lock_leave(&log_lock);
        return 1;
    }
    log_stream = std::fopen(QV_LOG_FILE_NAME, "we");
    if (log_stream == nullptr) {
        notice("\n error on open log file!\n");
        qv_lock_leave(&log_lock);
        qv_lock_delete(&log_lock);
        return 0;
    }
    qv_lock_leave(&log_lock);
    return 1;
}

QV_EXPORT int qv_log_error_write(int type, int level, const char* module, const char* function,
                                 const char* format, ...) {
    if (log_stream == nullptr) {
        notice("\n error : log file not open \n");
        return -1;
    }
    auto* record = static_cast<char*>(qv_malloc(QV_LOG_RECORD_SIZE));
    if (record == nullptr) return -1;
    char time_text[logcfg::kTimeLength + 1];
    logcfg::format_record_time(time_text);
    va_list args;
    va_start(args, format);
    logcfg::format_record(record, time_text, type, level, module, function, format, args);
    va_end(args);

    qv_lock_enter(&log_lock);
    if (log_stream == nullptr) {
        notice("\nThe log file has been closed, write failure\n");
        qv_lock_leave(&log_lock);
        qv_free(record);
        return -1;
    }
    long position = std::ftell(log_stream);
    if (position >= 0 && logcfg::record_position(position) != position) std::fseek(log_stream, 0, SEEK_SET);
    std::fwrite(record, 1, QV_LOG_RECORD_SIZE, log_stream);
    std::fflush(log_stream);  // a crash must not lose what was logged before it
    if (after_write != nullptr) after_write(0, 0);
    qv_lock_leave(&log_lock);
    qv_free(record);
    return 0;
}

QV_EXPORT void qv_exit_log(void) {
    if (log_stream == nullptr) return;
    qv_lock_enter(&log_lock);
    if (log_stream == nullptr) {
        qv_lock_leave(&log_lock);
        return;
    }
    qv_log_error_write(QV_LOG_MILESTONE, 0, "logsetup", "qv_exit_log", " exit log successful ! ");
    std::fclose(log_stream);
    log_stream = nullptr;
    qv_lock_leave(&log_lock);
    qv_lock_delete(&log_lock);
}

QV_EXPORT int qv_set_log_callback(qv_log_callback callback) {
    after_write = callback;
    return 1;
}

QV_EXPORT int qv_get_last_error(void) { return 255; }

}  // extern "C"
