// fennick-cli: command-line front end of the recovery engine.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli.h"
#include "corehub.h"

namespace {

const char* const kUsage =
    "usage: fennick-cli [--image PATH]... COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  info     start the engine and show what it assembled: modules,\n"
    "           file-system plug-ins, recovery methods and problems\n"
    "\n"
    "Options:\n"
    "  --image PATH   attach a disk image (repeatable; also FENNICK_IMAGES,\n"
    "                 colon-separated)\n"
    "  -h, --help     show this help\n"
    "\n"
    "Disks and images are only ever read. The engine log qv_log_file.log is\n"
    "written to the current folder.\n";

bool parse(int argc, char** argv, cli::Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--image") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "fennick-cli: --image needs a path\n");
                return false;
            }
            options.images.push_back(argv[++i]);
        } else if (arg.rfind("--image=", 0) == 0) {
            options.images.push_back(arg.substr(8));
        } else {
            options.args.push_back(arg);
        }
    }
    return true;
}

}  // namespace

namespace cli {

void start_engine() { qv_init_engine(); }

}  // namespace cli

int main(int argc, char** argv) {
    cli::Options options;
    if (!parse(argc, argv, options)) return 2;
    if (options.args.empty() || options.args[0] == "-h" || options.args[0] == "--help" ||
        options.args[0] == "help") {
        std::fputs(kUsage, options.args.empty() ? stderr : stdout);
        return options.args.empty() ? 2 : 0;
    }
    const std::string& command = options.args[0];
    if (command == "info") return cli::info_command(options);
    std::fprintf(stderr, "fennick-cli: unknown command '%s'\n\n%s", command.c_str(), kUsage);
    return 2;
}
