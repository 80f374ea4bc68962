// Formatting of one engine log record.
#include "log_record.h"

#include <time.h>

#include <cstdio>
#include <cstring>

namespace logcfg {

// The 24-character local time of a record: "Wed Dec 15 05:26:49 2026".
void format_record_time(char out[kTimeLength + 1]) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t now = time(nullptr);
    // Zeroed first, so a failed conversion still prints defined fields.
    struct tm local = {};
    localtime_r(&now, &local);
    // The remainder keeps the table indexes in range and each number within its width, so the text
    // stays 24 characters long. Seconds allow 60 for a leap second.
    auto field = [](int value, unsigned limit) { return static_cast<unsigned>(value) % limit; };
    std::snprintf(out, kTimeLength + 1, "%.3s %.3s %2u %02u:%02u:%02u %04u", kDays[field(local.tm_wday, 7)],
                  kMonths[field(local.tm_mon, 12)], field(local.tm_mday, 32), field(local.tm_hour, 24),
                  field(local.tm_min, 60), field(local.tm_sec, 61), field(local.tm_year + 1900, 10000));
}

void format_record(char record[QV_LOG_RECORD_SIZE], const char* time_text, int type, int level, const char* module,
                   const char* function, const char* format, va_list args) {
    char text[kMaxTextLength + 1];
    // snprintf returns the length the whole header would have had, so with long names `used` can
    // exceed the buffer.
    int used =
        std::snprintf(text, sizeof text, "%s MODE :%s FUNC :%s TYPE:%d PAR :%u ", time_text, module ? module : "(null)",
                      function ? function : "(null)", type, static_cast<unsigned>(level & 0xFF));
    if (used < 0) used = 0;
    // This test also keeps `sizeof text - used` from wrapping round to a huge size.
    if (used < kMaxTextLength && format != nullptr) {
        std::vsnprintf(text + used, sizeof text - used, format, args);
    }
    // Measured again because either step may have been cut. A text of 100 bytes gets its NUL at
    // byte 100 and spaces from 101 to 253.
    size_t length = std::strlen(text);
    std::memset(record, ' ', QV_LOG_RECORD_SIZE);
    std::memcpy(record, text, length);
    record[length] = '\0';
    record[QV_LOG_RECORD_SIZE - 1] = '\n';
}

void format_record_with(char record[QV_LOG_RECORD_SIZE], const char* time_text, int type, int level, const char* module,
                        const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    format_record(record, time_text, type, level, module, function, format, args);
    va_end(args);
}

long record_position(long current) {
    // The last record that fits starts at 16776960 and ends at 16777215; from there another 255
    // bytes would pass 16777216, so the next goes to 0.
    return current + QV_LOG_RECORD_SIZE > static_cast<long>(QV_LOG_WRAP_SIZE) ? 0 : current;
}

}  // namespace logcfg
