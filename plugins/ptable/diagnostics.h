// Problems met while decoding a table. The parsers stay free of logging:
// they collect short messages (what, where), and the checker writes them to
// the engine log with the device number.
#pragma once

#include <string>
#include <vector>

namespace ptable {

using Diagnostics = std::vector<std::string>;

// Appends a printf-style message (cut at 200 characters, which keeps a log
// record inside its fixed size).
void note(Diagnostics& diags, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace ptable
