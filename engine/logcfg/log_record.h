// Layout of one engine log record, kept apart so that it can be checked
// without a log file.
#pragma once

#include <stdarg.h>

#include "logsetup.h"

namespace logcfg {

inline constexpr int kTimeLength = 24;
inline constexpr int kMaxTextLength = QV_LOG_RECORD_SIZE - 2;  // room for the NUL and the line feed

void format_record_time(char out[kTimeLength + 1]);

// Fills all 255 bytes: time, header, message cut at 253 bytes, a NUL,
// spaces up to byte 253 and a line feed in byte 254.
void format_record(char record[QV_LOG_RECORD_SIZE], const char* time_text, int type, int level, const char* module,
                   const char* function, const char* format, va_list args);
// The same with the message's arguments given directly.
void format_record_with(char record[QV_LOG_RECORD_SIZE], const char* time_text, int type, int level, const char* module,
                        const char* function, const char* format, ...) __attribute__((format(printf, 7, 8)));

// Where a record goes when the file position is `current`: there, or at
// the start when it would pass the 16 MiB bound.
long record_position(long current);

}  // namespace logcfg
