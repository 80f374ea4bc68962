// The engine log: fixed 255-byte records in qv_log_file.log in the current
// directory, written from the start again once the file would pass 16 MiB.
// Messages repeated by one place are counted rather than written (see
// log_repeat.h), so that a flood cannot push the rest out of the file.
#include <stdarg.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "corehub.h"
#include "log_record.h"
#include "log_repeat.h"
#include "logsetup.h"

namespace {

FILE* log_stream;
qv_lock log_lock;
qv_log_callback after_write;
logcfg::RepeatFilter repeats;  // under log_lock

void notice(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

uint64_t now_ms() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Writes one record at the current place of the ring; under log_lock.
void put(const char record[QV_LOG_RECORD_SIZE]) {
    long position = std::ftell(log_stream);
    if (position >= 0 && logcfg::record_position(position) != position) std::fseek(log_stream, 0, SEEK_SET);
    std::fwrite(record, 1, QV_LOG_RECORD_SIZE, log_stream);
    std::fflush(log_stream);  // a crash must not lose what was logged before it
    if (after_write != nullptr) after_write(0, 0);
}

// Writes the counts of messages left out that are owed; under log_lock.
void put_owed(const char* time_text) {
    char record[QV_LOG_RECORD_SIZE];
    while (repeats.next_owed(record, time_text)) put(record);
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
    repeats.clear();
    qv_lock_leave(&log_lock);
    return 1;
}

QV_EXPORT int qv_log_error_write(int type, int level, const char* module, const char* function, const char* format,
                                 ...) {
    if (log_stream == nullptr) {
        notice("\n error : log file not open \n");
        return -1;
    }
    qv_lock_enter(&log_lock);
    if (log_stream == nullptr) {
        notice("\nThe log file has been closed, write failure\n");
        qv_lock_leave(&log_lock);
        return -1;
    }
    // A place that has used up its records is counted before any formatting.
    if (!repeats.admit(type, level, module, function, now_ms())) {
        qv_lock_leave(&log_lock);
        return 0;
    }
    // The time goes in once the record is known not to repeat the last one
    // (a repeat is decided on the text after the time).
    char record[QV_LOG_RECORD_SIZE];
    char time_text[logcfg::kTimeLength + 1];
    std::memset(time_text, ' ', logcfg::kTimeLength);
    time_text[logcfg::kTimeLength] = '\0';
    va_list args;
    va_start(args, format);
    logcfg::format_record(record, time_text, type, level, module, function, format, args);
    va_end(args);
    if (repeats.fresh(record)) {
        logcfg::format_record_time(time_text);
        std::memcpy(record, time_text, logcfg::kTimeLength);
        put_owed(time_text);
        put(record);
        repeats.wrote(record);
    }
    qv_lock_leave(&log_lock);
    return 0;
}

QV_EXPORT void qv_exit_log(void) {
    if (log_stream == nullptr) return;
    qv_lock_enter(&log_lock);
    if (log_stream == nullptr) {
        qv_lock_leave(&log_lock);
        return;
    }
    char time_text[logcfg::kTimeLength + 1];
    logcfg::format_record_time(time_text);
    put_owed(time_text);
    // The closing record is always written, whatever was counted before.
    char record[QV_LOG_RECORD_SIZE];
    logcfg::format_record_with(record, time_text, QV_LOG_MILESTONE, 0, "logsetup", "qv_exit_log",
                               " exit log successful ! ");
    put(record);
    std::fclose(log_stream);
    log_stream = nullptr;
    repeats.clear();
    qv_lock_leave(&log_lock);
    qv_lock_delete(&log_lock);
}

QV_EXPORT int qv_set_log_callback(qv_log_callback callback) {
    after_write = callback;
    return 1;
}

QV_EXPORT int qv_get_last_error(void) { return 255; }

}  // extern "C"
