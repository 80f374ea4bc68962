// fennick-cli: command-line front end of the recovery engine.
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "cli.h"
#include "corehub.h"
#include "devio.h"
#include "logsetup.h"
#include "output.h"
#include "qv_abi_layout.h"  // the tables this program calls through keep their slots

namespace {

// Turns the command line into options, picks the command and returns its result as the exit
// status. Options that hold for every command are taken out first; what remains is the command
// with its own arguments, which the command checks itself. The functions the commands share are
// here too: they check and attach images and then start the engine, and the commands call them in
// that order.
const char* const kUsage =
    "usage: fennick-cli [--image PATH]... COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  disks [--json]  list every device and its partitions (--json: one JSON\n"
    "                  document for scripts)\n"
    "  scan --disk N --partition K [--path DIR] [--deleted-only] [--deep]\n"
    "       [--kinds EXT[,EXT...]] [--name TEXT] [--json] [--out DIR] [--save FILE]\n"
    "                  scan a partition's file system (deleted entries included)\n"
    "                  and list what it finds; --deep also searches the free\n"
    "                  space (or a partition without a known file system) for\n"
    "                  files by their contents (LOST_FILE/LOST_<ext>/...), only\n"
    "                  for the --kinds given; with --out, recover the listed\n"
    "                  files into DIR (never overwriting, never onto the\n"
    "                  scanned partition). Ctrl-C stops the scan and keeps\n"
    "                  what was found. Exit status: 0 done, 1 usage error,\n"
    "                  2 the source cannot be opened or scanned, 3 some files\n"
    "                  could not be recovered, 4 stopped (Ctrl-C, SIGTERM)\n"
    "                  before the end: what was found so far is listed and\n"
    "                  recovered\n"
    "                  --save FILE writes the scan's result to a scan-state file\n"
    "                  (also after Ctrl-C)\n"
    "  load FILE [--deleted-only] [--kinds ...] [--name TEXT] [--json] [--out DIR]\n"
    "                  find the attached partition a scan-state file belongs to,\n"
    "                  load the saved result and list or recover it like scan\n"
    "  info            start the engine and show what it assembled: modules,\n"
    "                  file-system plug-ins, recovery methods and problems\n"
    "\n"
    "Options:\n"
    "  --image PATH   attach a disk image (repeatable; also FENNICK_IMAGES,\n"
    "                 colon-separated)\n"
    "  --allow-write  open devices for writing, for the operations that write\n"
    "                 (also FENNICK_ALLOW_WRITE=1); scanning never needs it\n"
    "  -v, --verbose  show the engine's own notices on standard error\n"
    "  -h, --help     show this help\n"
    "\n"
    "Disks and images are only ever read. The engine log qv_log_file.log is\n"
    "written to the current folder.\n";

// Global options are recognised anywhere on the line, before or after the command. Everything else
// keeps its order in args, so args[0] is the command; an unknown option is not refused here but
// passed on to it.
bool parse(int argc, char** argv, cli::Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--image") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "fennick-cli: --image needs a path\n");
                return false;
            }
            // Takes the next argument as the path whatever it looks like, and steps over it so
            // that it is not parsed again.
            options.images.push_back(argv[++i]);
        } else if (arg.rfind("--image=", 0) == 0) {
            // 8 is the length of "--image=". An empty path after it is accepted here and reported
            // later, when the image is checked.
            options.images.push_back(arg.substr(8));
        } else if (arg == "--allow-write") {
            options.allow_write = true;
        } else if (arg == "--verbose" || arg == "-v") {
            options.verbose = true;
        } else {
            options.args.push_back(arg);
        }
    }
    return true;
}

}  // namespace

namespace cli {

namespace {

// The images listed in FENNICK_IMAGES (the engine attaches them first).
std::vector<std::string> environment_images() {
    std::vector<std::string> images;
    const char* list = std::getenv("FENNICK_IMAGES");
    std::string text = list != nullptr ? list : "";
    // Empty parts are skipped. For "a.img::b.img" the first colon is at 5 and gives a.img, the
    // next part starts and ends at 6 and is dropped, and the last runs from 7 to the end at 12.
    // The start then becomes 13, which ends the loop.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(':', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) images.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return images;
}

// Why the image at `path` cannot be read, or empty when it can.
std::string image_problem(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return std::strerror(errno);
    // Needed before the open below: a folder can be opened read-only without an error, and opening
    // a named pipe could block until something writes to it.
    if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) return "not a file or block device";
    // Opening the image is the real test of access, as stat succeeds on files the user may not
    // read.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    close(fd);
    return {};
}

}  // namespace

bool attach_images(const Options& options) {
    // An image that cannot be read would leave a gap that renumbers every
    // device after it: each one is checked, those of FENNICK_IMAGES too.
    bool all_attached = true;
    // These are only checked, not added, since the engine attaches them by itself; adding them
    // here would list them twice.
    for (const std::string& image : environment_images()) {
        std::string problem = image_problem(image);
        if (problem.empty()) continue;
        std::fprintf(stderr, "fennick-cli: cannot attach image %s (from FENNICK_IMAGES): %s\n", image.c_str(),
                     problem.c_str());
        all_attached = false;
    }
    for (const std::string& image : options.images) {
        std::string problem = image_problem(image);
        // The engine is asked only after the check has passed, so a system error is reported in
        // its own words and the log is mentioned only when the engine refuses.
        if (problem.empty() && qv_add_image(image.c_str()) != 1)
            problem = "it cannot be attached (see qv_log_file.log)";
        if (problem.empty()) continue;
        std::fprintf(stderr, "fennick-cli: cannot attach image %s: %s\n", image.c_str(), problem.c_str());
        all_attached = false;
    }
    return all_attached;
}

void start_engine(const Options& options) {
    // Only a warning, because the commands can work without a log; the message matters since other
    // errors refer the user to that file.
    if (access(".", W_OK) != 0) {
        std::fprintf(stderr, "fennick-cli: warning: the engine log %s cannot be written in this folder\n",
                     QV_LOG_FILE_NAME);
    }
    // The write mode is set before the engine starts, as the start is what brings in the disks.
    // Without --allow-write it is not touched here.
    if (options.allow_write) qv_set_write_mode(1);
    qv_init_engine();
}

}  // namespace cli

int main(int argc, char** argv) {
    cli::Options options;
    if (!parse(argc, argv, options)) return 1;
    // Help is recognised only in the place of the command; after a command, as in "scan --help",
    // the argument is left to that command.
    if (options.args.empty() || options.args[0] == "-h" || options.args[0] == "--help" || options.args[0] == "help") {
        // Help that was asked for is a result and goes to standard output with status 0. A missing
        // command is a usage error, so the same text goes to standard error with status 1.
        std::fputs(kUsage, options.args.empty() ? stderr : stdout);
        return options.args.empty() ? 1 : 0;
    }
    const std::string& command = options.args[0];
    // Has to come before the dispatch, because the commands start the engine, and its notices must
    // not mix with output that scripts parse.
    cli::separate_engine_output(options.verbose);
    if (command == "info") return cli::info_command(options);
    if (command == "disks") return cli::disks_command(options);
    if (command == "scan") return cli::scan_command(options);
    if (command == "load") return cli::load_command(options);
    std::fprintf(stderr, "fennick-cli: unknown command '%s'\n\n%s", command.c_str(), kUsage);
    return 1;
}
