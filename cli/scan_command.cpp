// `fennick-cli scan`: scans one partition, lists what it finds (filtered),
// and with --out recovers the listed files.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli.h"
#include "devio.h"
#include "found_tree.h"
#include "listing.h"
#include "name_search.h"
#include "names.h"
#include "output.h"
#include "output_place.h"
#include "recovery.h"
#include "scan_run.h"
#include "scan_state_file.h"

namespace cli {
namespace {

// Carries out the scan and load commands, from their options to the exit status. Both attach
// images, start the engine, settle on a partition and check the output folder before run_scan
// fills the partition's tree. list_and_recover then collects that tree, filters it, recovers files
// when --out is given, prints the result and frees the tree. Anything that needs the tree, such as
// --save, therefore has to come before it. load finds its partition through on_match, which leaves
// its answer in two file-level variables.
constexpr int kUsageError = 1;
constexpr int kSourceError = 2;
// Covers files that failed, a full output disk and an error while flushing to it.
constexpr int kRecoveryFailures = 3;
constexpr int kStopped = 4;

struct ScanOptions {
    // -1 means not given; parse_number accepts no negative value, so the two cannot be confused.
    int disk = -1;
    int partition = -1;
    std::string path = "/";
    bool deleted_only = false;
    bool deep = false;
    // Empty means no filter by kind.
    std::set<std::string> kinds;  // lowercase extensions
    std::string name;
    bool json = false;
    // Empty means list only; a folder here turns recovery on.
    std::string out;
    std::string save;   // scan: write the result to this scan-state file
    std::string state;  // load: the scan-state file to restore
};

// Accepts 0 to 255, the range that survives the later cast to uint8_t for a disk number: 256 would
// turn into disk 0. `value` is left alone on failure.
bool parse_number(const std::string& text, int& value) {
    char* end = nullptr;
    long parsed = std::strtol(text.c_str(), &end, 10);
    // "12x" fails because parsing stops at the x. A number too large for long comes back as the
    // largest or smallest long and fails the range check.
    if (text.empty() || *end != '\0' || parsed < 0 || parsed > 255) return false;
    value = static_cast<int>(parsed);
    return true;
}

// The options of `scan` and of `load` (which takes the state file instead of
// --disk and --partition, and no --path, --deep or --save).
bool parse_scan_options(const std::vector<std::string>& args, ScanOptions& options, bool loading) {
    // args[0] is skipped; options start behind it.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the next argument and moves `i` past it. An empty value is refused, but one that
        // starts with a dash is taken as it stands, so "--name --json" searches for "--json".
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                std::fprintf(stderr, "fennick-cli scan: %s needs a value\n", arg.c_str());
                return false;
            }
            into = args[++i];
            return true;
        };
        // Both failures print their own message, so the callers below only return false.
        auto number = [&](int& into) {
            std::string text;
            if (!value(text)) return false;
            if (parse_number(text, into)) return true;
            std::fprintf(stderr, "fennick-cli scan: %s takes a number from 0 to 255, not '%s'\n", arg.c_str(),
                         text.c_str());
            return false;
        };
        std::string text;
        if (arg == "--disk") {
            if (!number(options.disk)) return false;
        } else if (arg == "--partition") {
            if (!number(options.partition)) return false;
        } else if (arg == "--path") {
            if (!value(options.path)) return false;
        } else if (arg == "--deleted-only") {
            options.deleted_only = true;
        } else if (arg == "--deep") {
            options.deep = true;
        } else if (arg == "--kinds") {
            if (!value(text)) return false;
            // ".JPG,,png" gives "jpg" and "png": case and a leading dot are dropped and empty
            // parts skipped. At the end of the text start becomes size + 1, which ends the loop.
            for (size_t start = 0; start <= text.size();) {
                size_t end = text.find(',', start);
                if (end == std::string::npos) end = text.size();
                std::string kind = to_lower_ascii(text.substr(start, end - start));
                if (!kind.empty() && kind[0] == '.') kind.erase(0, 1);
                if (!kind.empty()) options.kinds.insert(kind);
                start = end + 1;
            }
        } else if (arg == "--name") {
            if (!value(options.name)) return false;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--out") {
            if (!value(options.out)) return false;
        } else if (arg == "--save" && !loading) {
            if (!value(options.save)) return false;
        } else if (loading && options.state.empty() && !arg.empty() && arg[0] != '-') {
            options.state = arg;
        } else {
            std::fprintf(stderr, "fennick-cli %s: unknown option '%s'\n", loading ? "load" : "scan", arg.c_str());
            return false;
        }
    }
    if (loading) {
        if (options.state.empty()) {
            std::fprintf(stderr, "fennick-cli load: the scan-state file to load is missing\n");
            return false;
        }
        // --disk, --partition, --path and --deep are parsed for both commands and refused here,
        // which gives a clearer message than "unknown option". "--path /" equals the default and
        // passes.
        if (options.disk >= 0 || options.partition >= 0 || options.deep || options.path != "/") {
            std::fprintf(stderr,
                         "fennick-cli load: the file tells the partition; --disk, --partition, --path and "
                         "--deep do not apply\n");
            return false;
        }
        return true;
    }
    if (options.disk < 0 || options.partition < 0) {
        std::fprintf(stderr, "fennick-cli scan: --disk N and --partition K are required (see 'fennick-cli disks')\n");
        return false;
    }
    return true;
}

// Entry `index` of the disk's partition list (gaps included), or null.
partition* find_partition(int disk, int index) {
    ui_partition_interface* partitions = qv_get_ui_partition_interface();
    partition* entry = partitions->qv_get_disk_partition(static_cast<uint8_t>(disk));
    if (entry == nullptr) return nullptr;
    // Steps index + 1 times, so the entry that qv_get_disk_partition answers is not counted: index
    // 0 is the one right after it. A list that ends early gives null.
    for (int i = 0; i <= index && entry != nullptr; ++i) entry = partitions->next_partition(entry);
    return entry;
}

// What is listed (and recovered): the filters of the options.
std::vector<FoundEntry> select_entries(const std::vector<FoundEntry>& all, const ScanOptions& options) {
    // A folder has no kind, and a name search is for files, so either filter drops the folder
    // entries. Their files still get folders on recovery, built from the folder names they carry.
    bool files_only = !options.kinds.empty() || !options.name.empty();
    // Pointers into `all`, copied into `selected` before returning, so the result does not depend
    // on `all`.
    std::vector<const FoundEntry*> candidates;
    for (const FoundEntry& entry : all) {
        bool deleted = entry.type == QV_ENTRY_DELETED_FILE || entry.type == QV_ENTRY_LOST_FOLDER;
        if (options.deleted_only && !deleted) continue;
        if (files_only && !entry.is_file()) continue;
        // Both sides are lowercase without the dot, so "IMG.JPG" matches "--kinds jpg".
        if (!options.kinds.empty() && options.kinds.count(lowercase_extension(entry.name)) == 0) continue;
        candidates.push_back(&entry);
    }
    std::vector<FoundEntry> selected;
    if (options.name.empty()) {
        for (const FoundEntry* entry : candidates) selected.push_back(*entry);
        return selected;
    }
    // The name search runs last, and its indexes count within `candidates`, not within `all`.
    for (size_t index : names_containing(candidates, options.name)) selected.push_back(*candidates[index]);
    return selected;
}

// The folders of a --path, as the listing shows them above the scanned folder.
std::vector<std::string> path_folders(const std::string& path) {
    std::vector<std::string> folders;
    std::string part;
    // The added "/" closes the last part. "/docs/2020" gives "docs" and "2020"; "/" gives no
    // folders, and doubled separators leave no empty ones.
    for (char c : path + "/") {
        if (c == '/' || c == '\\') {
            if (!part.empty()) folders.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    return folders;
}

// Why the output folder may not be used (it need not exist yet), or empty.
std::string output_refusal(const std::string& folder, int disk, partition* entry) {
    sys_interface* si = *qv_get_gold_sys_interface();
    const char* device = si && si->disk_name ? si->disk_name(static_cast<uint8_t>(disk)) : nullptr;
    // The partition's start goes along with the device name, so the check concerns this partition
    // and not the whole disk. Without a name an empty string is passed.
    return refuse_output_folder(folder, device != nullptr ? device : "", qv_get_ui_partition_interface()->start(entry));
}

// Makes the output folder (with its parents) just before files go there,
// and checks it once more where it now is; an error text or empty.
std::string make_output_folder(const std::string& folder, int disk, partition* entry) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return "cannot create " + folder + ": " + error.message();
    // The first check may have judged only a parent of a folder that did not exist yet; now the
    // folder itself can be looked at.
    return output_refusal(folder, disk, entry);
}

int exit_status(const ScanOutcome& outcome, const RecoveryTotals* recovery) {
    // Recovery failures outrank a stop, so a run that was interrupted and also lost files answers
    // 3, not 4. `recovery` is null when no recovery was asked for.
    if (recovery != nullptr && (recovery->failed > 0 || recovery->disk_full || recovery->flush_failed)) {
        return kRecoveryFailures;
    }
    bool stopped = outcome.stopped || interrupt_count() > 0 || termination_requested();
    return stopped ? kStopped : 0;
}

// Lists (and recovers) what the finished operation left in the partition's
// tree, then releases it.
int list_and_recover(partition* entry, const ScanOptions& scan, const ScanOutcome& outcome, int disk,
                     const char* command) {
    ui_partition_interface* partitions = qv_get_ui_partition_interface();
    bool has_root = false;
    // has_root separates a folder that was read but is empty, which is a normal result, from one
    // that was not there or could not be read.
    std::vector<FoundEntry> found =
        collect_found_entries(partitions->par_info_of(entry), path_folders(scan.path), &has_root);
    if (!has_root) {
        if (scan.path == "/") {
            std::fprintf(stderr,
                         "fennick-cli %s: the partition's root folder could not be read: the volume is "
                         "damaged (see qv_log_file.log)\n",
                         command);
        } else {
            std::fprintf(stderr, "fennick-cli %s: the folder %s was not found on the partition\n", command,
                         scan.path.c_str());
        }
        return kSourceError;
    }
    std::vector<FoundEntry> listed = select_entries(found, scan);
    Counts counts = count(listed);

    RecoveryTotals recovery;
    if (!scan.out.empty()) {
        // Created only now, so a scan that fails earlier leaves no empty folder behind.
        std::string refusal = make_output_folder(scan.out, disk, entry);
        if (!refusal.empty()) {
            std::fprintf(stderr, "fennick-cli %s: %s\n", command, refusal.c_str());
            return kUsageError;
        }
        // A Ctrl-C that stopped the scan leaves the recovery of what it
        // found to run; the next one stops it.
        const unsigned interrupts_before = interrupt_count();
        recovery = recover_entries(listed, entry, scan.out,
                                   [=] { return interrupt_count() > interrupts_before || termination_requested(); });
    }
    // Null tells the printing and the exit status that there was no recovery, as opposed to one
    // that recovered nothing.
    const RecoveryTotals* recovered = scan.out.empty() ? nullptr : &recovery;
    bool stopped = outcome.stopped || recovery.stopped;
    if (scan.json) {
        // The JSON output gets one flag for a stop in either phase. The listing gets the scan's
        // alone and can see a recovery stop in the totals.
        print_json_lines(listed, counts, recovered, stopped);
    } else {
        print_listing(listed, counts, recovered, outcome.stopped);
    }
    // Has to come after recover_entries, which reads files through the nodes of this data.
    partitions->qv_free_file_system_data(partitions->par_info_of(entry));
    return exit_status(outcome, recovered);
}

// The output folder is checked before anything runs; nothing is created.
bool output_allowed(const ScanOptions& scan, int disk, partition* entry, const char* command) {
    if (scan.out.empty()) return true;
    std::string refusal = output_refusal(scan.out, disk, entry);
    if (refusal.empty()) return true;
    std::fprintf(stderr, "fennick-cli %s: %s\n", command, refusal.c_str());
    return false;
}

// --save adds to a valid scan-state file or makes a new one; any other
// file is refused before the scan runs, by the rule the save itself applies
// at the end.
bool save_target_allowed(const std::string& path) {
    std::error_code missing;
    // file_size runs first and sets `missing` when the file is not there; it then answers a value
    // other than 0, so the last test decides. New and empty files are both accepted.
    if (path.empty() || std::filesystem::file_size(path, missing) == 0 || missing) return true;
    common::state::Directory directory;
    std::string problem;
    if (common::state::read_directory(path, directory, problem)) return true;
    std::fprintf(stderr,
                 "fennick-cli scan: %s exists and is not a scan-state file this program can add to (%s); "
                 "choose another name for --save\n",
                 path.c_str(), problem.c_str());
    return false;
}

// Turns the options into the engine's settings. For a deep scan it also hands the engine the list
// of kinds, so it has to run before run_scan.
ScanSettings scan_settings(const ScanOptions& scan) {
    ScanSettings settings;
    // Deleted-only leaves out bit 0x08; the deep scan replaces this value below.
    settings.mode = scan.deleted_only ? 0x07 : 0x0F;
    settings.path = scan.path;
    if (scan.deep) {
        settings.method = QV_METHOD_DEEP_SCAN;
        settings.mode = scan.deleted_only ? (0x07 | QV_MODE_EVERYTHING) : QV_MODE_EVERYTHING;
        // The deep scan looks only for the kinds asked for (this run only;
        // the user's kind-selection file is left alone).
        std::string list;
        for (const std::string& kind : scan.kinds) list += (list.empty() ? "" : ",") + kind;
        // Called for an empty list as well. The set is sorted, so "--kinds png,jpg" is passed as
        // "jpg,png".
        qv_set_carve_kinds(list.c_str());
    }
    return settings;
}

}  // namespace

int scan_command(const Options& options) {
    ScanOptions scan;
    if (!parse_scan_options(options.args, scan, false)) return kUsageError;
    bool images_ok = attach_images(options);
    start_engine(options);
    if (!images_ok) return kSourceError;

    partition* entry = find_partition(scan.disk, scan.partition);
    if (entry == nullptr) {
        std::fprintf(stderr, "fennick-cli scan: no partition %d on device %d (see 'fennick-cli disks')\n",
                     scan.partition, scan.disk);
        return kSourceError;
    }
    // Both targets are checked before the scan, which may take long and would be wasted on a
    // refused folder or file.
    if (!output_allowed(scan, scan.disk, entry, "scan")) return kUsageError;
    if (!save_target_allowed(scan.save)) return kUsageError;
    ui_partition_interface* partitions = qv_get_ui_partition_interface();
    uint32_t fs = partitions->qv_get_partition_system_tpye(entry);
    if (fs == FILESYSTEM_NUKNOWN) {
        std::fprintf(stderr, "fennick-cli scan: partition %d of device %d could not be examined\n", scan.partition,
                     scan.disk);
        return kSourceError;
    }
    // A deep scan goes by file contents, so it can do without a file system.
    if (fs == QV_FS_RAW && !scan.deep) {
        std::fprintf(stderr,
                     "fennick-cli scan: partition %d of device %d has no file system this program can "
                     "read; add --deep to search its contents for files\n",
                     scan.partition, scan.disk);
        return kSourceError;
    }
    if (scan.deep && scan.path != "/") {
        std::fprintf(stderr,
                     "fennick-cli scan: --deep searches the whole partition; it cannot be combined with --path\n");
        return kUsageError;
    }

    catch_interrupts();
    ScanOutcome outcome = run_scan(entry, scan_settings(scan));
    if (!outcome.finished) {
        std::fprintf(stderr, "fennick-cli scan: the scan could not be started (see qv_log_file.log)\n");
        return kSourceError;
    }
    // Not an early return: what the scan did find is still saved, listed and recovered, and only
    // the exit status changes.
    const bool root_unreadable = outcome.end_detail == QV_FINISHED_ROOT_UNREADABLE;
    if (root_unreadable) {
        std::fprintf(stderr,
                     "fennick-cli scan: the root folder of partition %d of device %d cannot be read: the "
                     "volume is damaged (see qv_log_file.log); --deep searches it for files by their "
                     "contents\n",
                     scan.partition, scan.disk);
    }
    // What was found is saved also after Ctrl-C.
    bool saved =
        scan.save.empty() || partitions->qv_save_file_info(scan.save.c_str(), partitions->par_info_of(entry)) == 1;
    // A failed save does not stop the recovery; the files may still be written.
    if (!saved) {
        std::fprintf(stderr, "fennick-cli scan: the scan result could not be saved to %s (see qv_log_file.log)\n",
                     scan.save.c_str());
    }
    // Frees the partition's tree, which is why the save comes before it.
    int status = list_and_recover(entry, scan, outcome, scan.disk, "scan");
    // A failed save or an unreadable root outranks the status of listing and recovery, so even a
    // recovery without failures answers 2 then.
    return saved && !root_unreadable ? status : kSourceError;
}

namespace {

// on_match receives nothing but the notice, so its answer goes to load_command through these two
// variables. match_checked means something only while matched_partition is set.
partition* matched_partition = nullptr;
bool match_checked = false;

void on_match(qv_info_to_ui* info) {
    // Other notices may arrive through the same callback and must not touch the answer.
    if (info == nullptr || info->code != QV_NOTICE_STATE_MATCH) return;
    matched_partition = static_cast<partition*>(info->object);
    // Set together with the partition, so the flag belongs to the match just stored.
    match_checked = info->done == 1;
}

}  // namespace

int load_command(const Options& options) {
    ScanOptions scan;
    if (!parse_scan_options(options.args, scan, true)) return kUsageError;
    bool images_ok = attach_images(options);
    start_engine(options);
    if (!images_ok) return kSourceError;
    if (scan.state.size() > 255) {
        std::fprintf(stderr, "fennick-cli load: the path of the scan-state file is too long\n");
        return kUsageError;
    }
    ui_partition_interface* partitions = qv_get_ui_partition_interface();
    // The match is told by its notice, not by the start offset it answers:
    // a partition at byte 0 (a bare volume image) matches with start 0.
    matched_partition = nullptr;
    // The key is not tested here; it is passed on to the restore through settings.key.
    const uint64_t key = partitions->qv_searching_for_match_partition(scan.state.c_str(), on_match);
    partition* entry = matched_partition;
    if (entry == nullptr) {
        std::fprintf(stderr,
                     "fennick-cli load: %s cannot be loaded: it is damaged, not a scan-state file, or "
                     "its disk is not attached (qv_log_file.log says which)\n",
                     scan.state.c_str());
        return kSourceError;
    }
    if (!match_checked) {
        std::fprintf(stderr,
                     "fennick-cli load: warning: %s carries no checksum (saved by another program); its "
                     "contents cannot be checked\n",
                     scan.state.c_str());
    }
    // load has no --disk, so the disk number comes from the matched partition.
    if (!output_allowed(scan, entry->dev, entry, "load")) return kUsageError;

    catch_interrupts();
    ScanSettings settings;
    settings.method = QV_METHOD_RESTORE;
    settings.mode = 0;
    // For a restore the path names the scan-state file, not a folder on the partition.
    settings.path = scan.state;
    settings.key = key;
    ScanOutcome outcome = run_scan(entry, settings);
    if (!outcome.finished) {
        std::fprintf(stderr, "fennick-cli load: the scan result could not be loaded (see qv_log_file.log)\n");
        return kSourceError;
    }
    scan.path = "/";
    return list_and_recover(entry, scan, outcome, entry->dev, "load");
}

}  // namespace cli
