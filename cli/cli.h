// fennick-cli: the command-line front end over the engine's exports.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct Options {
    std::vector<std::string> images;  // disk images attached with --image
    std::vector<std::string> args;    // the command and its arguments
};

// Starts the engine once (log, configuration, modules, disks).
void start_engine();

int info_command(const Options& options);

}  // namespace cli
