// The GUI's language text parser on arbitrary bytes: no read past a line,
// no entry longer than the line buffer allows.
#include "language_text.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto table = skin::parse_language_text(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& [number, text] : table) {
        if (text.size() > skin::kMaxTextLine) std::abort();
    }
    return 0;
}
