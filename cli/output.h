// Where fennick-cli writes its results. The engine prints its own trace and
// notices to standard output; the CLI keeps the original standard output for
// its results, so they can be piped and parsed, and sends the engine's lines
// to standard error (--verbose) or nowhere (they are in the engine log).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace cli {

// Takes standard output for results and points descriptor 1 at standard
// error (verbose) or /dev/null. Call once, before the engine starts.
void separate_engine_output(bool verbose);

// The results stream (the original standard output).
FILE* out();

// A JSON string literal for any bytes: quotes, backslashes and control
// characters escaped, bytes that are not UTF-8 replaced by U+FFFD.
std::string json_string(const std::string& text);

// "1.5 GiB" and the like, for people.
std::string human_size(uint64_t bytes);

}  // namespace cli
