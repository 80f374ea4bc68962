// Recovery to disk (see recovery.h).
#include "recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "file_io.h"
#include "found_file.h"
#include "new_file.h"
#include "names.h"
#include "output_place.h"

namespace cli {
namespace {

using common::Fd;
using common::FoundFile;

// Writes found files and folders under an output folder and adds up what happened. recover_entries
// opens the folder and hands the list to Recovery::run, which makes folder entries and passes
// files to recover_file. That method looks for a name, comparing with a file already there through
// same_as_existing or writing through write_new. Both helpers read the source in chunks into one
// shared buffer, so a Recovery handles one file at a time. Folder entries have to come before
// their contents in the list for a renamed folder to be followed.
constexpr uint32_t kChunk = FoundFile::kChunk;
// The first try is the plain name, so the last one is "name (10000)".
constexpr unsigned kMaxNameTries = 10000;  // "name (2)" ... before a file is given up

// kStopped and kDiskFull end the run, while kFailed is counted and the run goes on. kNameTaken
// passes only from the helpers to recover_file, which answers it by trying the next number.
enum class Outcome { kRecovered, kSkipped, kFailed, kStopped, kDiskFull, kNameTaken };

// One recovery run: the output folders, the names given so far, the buffers.
class Recovery {
public:
    // Keeps a reference to `stop` and the bare descriptor `top`; both must outlive this object.
    Recovery(partition* source, int top, const std::function<bool()>& stop)
        : source_(source), places_(top), stop_(stop), buffer_(new uint8_t[kChunk]), existing_(new uint8_t[kChunk]) {}

    RecoveryTotals run(const std::vector<FoundEntry>& entries);

private:
    void make_folder(const FoundEntry& entry);
    Outcome recover_file(const FoundEntry& entry, int folder, const std::string& where, std::string& name);
    Outcome same_as_existing(const FoundEntry& entry, int folder, const std::string& name);
    Outcome write_new(const FoundEntry& entry, int folder, const std::string& name);
    void report(const FoundEntry& entry, const std::string& problem) {
        std::fprintf(stderr, "fennick-cli: could not recover %s: %s\n", entry.path().c_str(), problem.c_str());
    }

    partition* source_;
    OutputPlaces places_;
    const std::function<bool()>& stop_;
    std::unique_ptr<uint8_t[]> buffer_;
    // Holds the chunk of the file already on the output disk while buffer_ holds the source's
    // chunk for the same offset.
    std::unique_ptr<uint8_t[]> existing_;
    // Paths are relative to the top. They tell a name used by this run from one left by an earlier
    // run: only the latter may be reused.
    std::unordered_set<std::string> claimed_;  // paths given to an entry in this run
    RecoveryTotals totals_;
};

RecoveryTotals Recovery::run(const std::vector<FoundEntry>& entries) {
    // Sized up front, so an index into `entries` is valid here even when the run stops early.
    totals_.saved_as.resize(entries.size());
    size_t i = 0;
    for (; i < entries.size(); ++i) {
        const FoundEntry& entry = entries[i];
        // Asked between entries too, since folders and empty files have no chunk loop that would
        // notice a stop.
        if (stop_()) {
            totals_.stopped = true;
            break;
        }
        if (!entry.is_file()) {
            make_folder(entry);  // kept even when empty, deleted and lost ones included
            continue;
        }
        std::string where;
        int folder = places_.folder_of(entry, where);
        std::string name;
        Outcome outcome = folder >= 0 ? recover_file(entry, folder, where, name) : Outcome::kFailed;
        if (folder < 0)
            report(entry, "its folder cannot be made in the output folder: " + std::string(strerror(errno)));
        // `name` is the one recover_file settled on, which may carry a number.
        std::string path = where.empty() ? name : where + "/" + name;
        switch (outcome) {
            case Outcome::kRecovered:
                ++totals_.recovered;
                totals_.bytes += entry.size;
                // Compared with the cleaned name, so replacing a "/" in the listed name does not
                // count as renaming.
                if (name != path_component(entry.name)) {
                    ++totals_.renamed;
                    std::fprintf(stderr, "fennick-cli: %s saved as %s (another file has its name)\n",
                                 entry.path().c_str(), path.c_str());
                }
                break;
            case Outcome::kSkipped: ++totals_.skipped; break;
            case Outcome::kStopped: totals_.stopped = true; break;
            case Outcome::kDiskFull:
                totals_.disk_full = true;
                std::fprintf(stderr, "fennick-cli: the output folder's disk is full; the recovery stopped at %s\n",
                             entry.path().c_str());
                break;
            default: ++totals_.failed; break;
        }
        // A file that kept its own name is noted as well when a folder above it was renamed: "docs
        // (2)/a.txt" differs from the listed "docs/a.txt".
        if ((outcome == Outcome::kRecovered || outcome == Outcome::kSkipped) && path != places_.listed_path(entry)) {
            totals_.saved_as[i] = path;
        }
        // Leaves before ++i, so `i` still points at the interrupted file and the loop below counts
        // it as not attempted.
        if (totals_.stopped || totals_.disk_full) break;
    }
    // The file being written when the run stopped is counted with those after it.
    for (; i < entries.size(); ++i) totals_.not_attempted += entries[i].is_file() ? 1 : 0;
    // The files are only safe once the disk holds them: a write-back error
    // (a full or failing output disk) shows here.
    if (syncfs(places_.top()) != 0) totals_.flush_failed = true;
    return totals_;
}

// Settles which folder on disk stands for this entry. Two folder entries with the same path in one
// run get separate folders, the second one numbered, while a folder left by an earlier run is
// taken over.
void Recovery::make_folder(const FoundEntry& entry) {
    std::string where;
    int parent = places_.folder_of(entry, where);
    // Nothing is counted here, because the totals cover files only.
    if (parent < 0) return;
    const std::string base = path_component(entry.name);
    for (unsigned n = 1; n <= kMaxNameTries; ++n) {
        std::string name = numbered_name(base, n);
        std::string path = where.empty() ? name : where + "/" + name;
        // Must come before mkdirat: a folder made earlier in this run would otherwise look like
        // one from an earlier run, and two entries would be merged.
        if (claimed_.count(path) != 0) continue;
        if (mkdirat(parent, name.c_str(), 0755) != 0) {
            struct stat existing;
            // An earlier run's folder is used again; a file of that name is not.
            if (errno != EEXIST || fstatat(parent, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISDIR(existing.st_mode)) {
                // The name belongs to something other than a folder, a symbolic link included, so
                // the next number is tried. Other errors would not go away with another name.
                if (errno == EEXIST || errno == ENOTDIR) continue;
                std::fprintf(stderr, "fennick-cli: could not make the folder %s: %s\n", path.c_str(), strerror(errno));
                return;
            }
        }
        claimed_.insert(path);
        // From here on folder_of sends entries whose parent is this node to `path`, number
        // included.
        places_.remember_folder(entry.node, path);
        return;
    }
}

// Tries the entry's name, then "name (2)", ...: a name holding the same
// bytes is the file recovered before; a free name gets the file.
Outcome Recovery::recover_file(const FoundEntry& entry, int folder, const std::string& where, std::string& name) {
    // Numbers are added to the cleaned name, so "a?.txt" stays the base for its later tries as
    // well.
    const std::string base = path_component(entry.name);
    for (unsigned n = 1; n <= kMaxNameTries; ++n) {
        name = numbered_name(base, n);
        std::string path = where.empty() ? name : where + "/" + name;
        if (claimed_.count(path) != 0) continue;
        struct stat existing;
        Outcome outcome;
        if (fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            // A different size settles it without reading: an entry of 12 bytes beside an "a.txt"
            // of 10 goes on to "a (2).txt".
            if (!S_ISREG(existing.st_mode) || static_cast<uint64_t>(existing.st_size) != entry.size) continue;
            outcome = same_as_existing(entry, folder, name);
            if (outcome == Outcome::kNameTaken) continue;
        } else if (errno != ENOENT) {
            report(entry, name + ": " + strerror(errno));
            return Outcome::kFailed;
        } else {
            outcome = write_new(entry, folder, name);
            if (outcome == Outcome::kNameTaken) continue;  // made by someone else meanwhile
        }
        // Claimed whatever the outcome, so no later entry of this run is given the same path.
        claimed_.insert(path);
        return outcome;
    }
    report(entry, "no free name for it in its folder");
    return Outcome::kFailed;
}

// kSkipped when the file `name` (of the entry's size) holds the entry's
// bytes, kNameTaken when it holds others.
Outcome Recovery::same_as_existing(const FoundEntry& entry, int folder, const std::string& name) {
    Fd existing(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // A file that cannot be opened cannot be shown to be the same, so it counts as another file
    // and the entry gets a new name.
    if (existing.get() < 0) return Outcome::kNameTaken;
    FoundFile source(qv_get_ui_partition_interface(), source_, entry.node);
    // An empty entry needs no source data; the loop below does not run for it, and an existing
    // empty file counts as the same.
    if (entry.size > 0 && !source.is_open()) {
        report(entry, "it cannot be opened on the source");
        return Outcome::kFailed;
    }
    for (uint64_t offset = 0; offset < entry.size;) {
        if (stop_()) return Outcome::kStopped;
        uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(entry.size - offset, kChunk));
        // The source is read in sequence and the existing file by offset. Both advance by `want`,
        // which keeps the two chunks in step.
        if (!source.read_next(buffer_.get(), want)) {
            report(entry, "the source could not be read");
            return Outcome::kFailed;
        }
        // A failed read of the existing file is treated like a difference, so the entry is still
        // recovered under another name.
        if (!common::read_at(existing.get(), existing_.get(), want, offset) ||
            std::memcmp(buffer_.get(), existing_.get(), want) != 0) {
            return Outcome::kNameTaken;
        }
        offset += want;
    }
    return Outcome::kSkipped;
}

// Writes the entry under a ".partial" name beside `name`, then renames it
// (only its size, although its clusters may hold more).
Outcome Recovery::write_new(const FoundEntry& entry, int folder, const std::string& name) {
    FoundFile source(qv_get_ui_partition_interface(), source_, entry.node);
    if (entry.size > 0 && !source.is_open()) {
        report(entry, "the source could not be opened");
        return Outcome::kFailed;
    }
    const common::NewFileResult result = common::write_new_file(
        folder, name, entry.size, [&source](uint8_t* buffer, uint32_t want) { return source.read_next(buffer, want); },
        stop_, buffer_.get(), kChunk);
    // Only kFailed falls through to the report; the other outcomes are handled by recover_file or
    // run.
    switch (result.outcome) {
        case common::NewFile::kWritten: return Outcome::kRecovered;
        case common::NewFile::kNameTaken: return Outcome::kNameTaken;
        case common::NewFile::kStopped: return Outcome::kStopped;
        case common::NewFile::kDiskFull: return Outcome::kDiskFull;
        case common::NewFile::kFailed: break;
    }
    report(entry, result.problem +
                      (result.partial_kept.empty() ? "" : "; the part read is kept as " + result.partial_kept));
    return Outcome::kFailed;
}

}  // namespace

RecoveryTotals recover_entries(const std::vector<FoundEntry>& entries, partition* source, const std::string& folder,
                               const std::function<bool()>& stop) {
    Fd top(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (top.get() < 0) {
        RecoveryTotals totals;
        // With no folder to write to, all listed files count as failed, and saved_as still gets
        // one empty slot for each entry.
        for (const FoundEntry& entry : entries) totals.failed += entry.is_file() ? 1 : 0;
        std::fprintf(stderr, "fennick-cli: cannot open %s: %s\n", folder.c_str(), strerror(errno));
        totals.saved_as.resize(entries.size());
        return totals;
    }
    // `top` is declared first and so is closed after `recovery`, which uses its descriptor, is
    // gone.
    Recovery recovery(source, top.get(), stop);
    return recovery.run(entries);
}

}  // namespace cli
