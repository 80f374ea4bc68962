/*
 * Formats a message into a fixed buffer, which vsnprintf cuts and terminates, and appends a copy.
 */
#include "diagnostics.h"

#include <cstdarg>
#include <cstdio>

namespace ptable {

void note(Diagnostics& diags, const char* format, ...) {
    char text[201];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    diags.emplace_back(text);
}

}  // namespace ptable
