// fennick-cli: the command-line front end over the engine's exports.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct Options {
    std::vector<std::string> images;  // disk images attached with --image
    std::vector<std::string> args;    // the command and its arguments
    bool allow_write = false;         // --allow-write: devices may be opened for writing
    bool verbose = false;             // --verbose: the engine's own notices on standard error
};

// Attaches the --image paths; false when one of them could not be
// attached (reported on standard error, the others still attached).
bool attach_images(const Options& options);

// Starts the engine once (log, configuration, modules, disks).
void start_engine(const Options& options);

int info_command(const Options& options);
int disks_command(const Options& options);
int scan_command(const Options& options);
int load_command(const Options& options);

}  // namespace cli
