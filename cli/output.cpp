// Result output of fennick-cli (see output.h).
#include "output.h"

#include <fcntl.h>
#include <unistd.h>

#include "utf_codec.h"

namespace cli {
namespace {

// Keeps results apart from whatever else is printed to descriptor 1, and formats text and sizes
// for them. Until separate_engine_output succeeds, out() answers plain stdout; afterwards it
// answers a stream on a duplicate of the original descriptor, so a caller should not hold the
// pointer across that call.
FILE* results = stdout;

// Length of the UTF-8 sequence starting at text[i], or 0 when it is invalid.
size_t utf8_length(const std::string& text, size_t i) {
    char32_t code;
    size_t length;
    return common::utf::decode_utf8(text, i, code, length) ? length : 0;
}

}  // namespace

void separate_engine_output(bool verbose) {
    // Text already buffered must leave before descriptor 1 points elsewhere.
    std::fflush(stdout);
    int results_fd = dup(STDOUT_FILENO);
    if (results_fd < 0) return;
    FILE* stream = fdopen(results_fd, "w");
    if (stream == nullptr) {
        close(results_fd);
        return;
    }
    int engine_fd = verbose ? STDERR_FILENO : open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (engine_fd >= 0) dup2(engine_fd, STDOUT_FILENO);
    // Closes only the descriptor opened here; standard error itself must stay open.
    if (engine_fd > STDERR_FILENO) close(engine_fd);
    results = stream;
}

FILE* out() { return results; }

std::string json_string(const std::string& text) {
    std::string json = "\"";
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = utf8_length(text, i);
        // Only one byte is replaced, so decoding starts again at the next byte and valid text
        // behind a bad one is kept.
        if (length == 0) {
            json += "\\ufffd";
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            json += '\\';
            json += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            json += escaped;
        } else {
            json.append(text, i, length);
        }
        i += length;
    }
    return json + "\"";
}

std::string human_size(uint64_t bytes) {
    const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // 1536 is divided once and prints as "1.5 KiB"; values beyond the last unit stay in PiB.
    while (value >= 1024 && unit < 5) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    }
    return text;
}

}  // namespace cli
