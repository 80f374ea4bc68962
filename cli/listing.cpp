// The listing of what a scan found and what was recovered (see listing.h).
#include "listing.h"

#include <cstdio>

#include "names.h"
#include "output.h"

namespace cli {

// Adds up the found entries and prints them, with the outcome of a recovery where there was one,
// either as JSON lines or as an indented table. The caller counts first and passes the same counts
// to a printer, which does not recompute them. Both printers take the recovery as a pointer and
// leave out everything about it when that is null.
Counts count(const std::vector<FoundEntry>& entries) {
    Counts counts;
    for (const FoundEntry& entry : entries) {
        switch (entry.type) {
            case QV_ENTRY_FILE: ++counts.files; break;
            case QV_ENTRY_DELETED_FILE: ++counts.deleted_files; break;
            case QV_ENTRY_FOLDER: ++counts.folders; break;
            // Folders marked as lost land here, together with any type that has no case above.
            default: ++counts.deleted_folders; break;
        }
        if (entry.broken) ++counts.broken;
        // Folders are left out of the byte total, so it reflects file contents only; broken files
        // are included at their full size.
        if (entry.is_file()) counts.bytes += entry.size;
    }
    return counts;
}

namespace {

// Only exactly one takes the singular: "1 file", but "0 files" and "2 files".
std::string counted(uint64_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

void print_json_lines(const std::vector<FoundEntry>& entries, const Counts& counts, const RecoveryTotals* recovery,
                      bool stopped) {
    FILE* o = out();
    for (size_t i = 0; i < entries.size(); ++i) {
        const FoundEntry& entry = entries[i];
        std::string time = iso_time(entry.time);
        std::string saved_as;
        // saved_as runs parallel to entries, with one element for each entry at the same index, so
        // the list passed here must be the one the recovery worked on. An empty element means
        // there is no saved name to report, and the key is omitted.
        if (recovery != nullptr && !recovery->saved_as[i].empty()) {
            saved_as = ", \"saved_as\": " + json_string(recovery->saved_as[i]);
        }
        // Type and state are fixed words without special characters, so they are quoted in the
        // format itself; path, name and time go through json_string. An unknown time becomes a
        // bare null, not an empty string.
        std::fprintf(o,
                     "{\"path\": %s, \"name\": %s, \"type\": \"%s\", \"size\": %llu, \"state\": \"%s\", "
                     "\"time\": %s, \"id\": %llu%s}\n",
                     json_string(entry.path()).c_str(), json_string(entry.name).c_str(), type_name(entry.type),
                     static_cast<unsigned long long>(entry.size), entry.broken ? "broken" : "unbroken",
                     time.empty() ? "null" : json_string(time).c_str(), static_cast<unsigned long long>(entry.id),
                     saved_as.c_str());
    }
    // The summary object is left open here so that the recovery fields can be added to it.
    std::fprintf(o,
                 "{\"summary\": {\"files\": %llu, \"deleted_files\": %llu, \"folders\": %llu, "
                 "\"deleted_folders\": %llu, \"broken\": %llu, \"bytes\": %llu, \"stopped\": %s",
                 static_cast<unsigned long long>(counts.files), static_cast<unsigned long long>(counts.deleted_files),
                 static_cast<unsigned long long>(counts.folders),
                 static_cast<unsigned long long>(counts.deleted_folders),
                 static_cast<unsigned long long>(counts.broken), static_cast<unsigned long long>(counts.bytes),
                 stopped ? "true" : "false");
    if (recovery != nullptr) {
        std::fprintf(
            o,
            ", \"recovered\": %llu, \"recovered_bytes\": %llu, \"skipped\": %llu, \"renamed\": %llu, "
            "\"failed\": %llu, \"not_attempted\": %llu, \"disk_full\": %s",
            static_cast<unsigned long long>(recovery->recovered), static_cast<unsigned long long>(recovery->bytes),
            static_cast<unsigned long long>(recovery->skipped), static_cast<unsigned long long>(recovery->renamed),
            static_cast<unsigned long long>(recovery->failed), static_cast<unsigned long long>(recovery->not_attempted),
            recovery->disk_full ? "true" : "false");
    }
    // Closes both the summary and the object around it, whether or not recovery fields were
    // written.
    std::fprintf(o, "}}\n");
}

void print_listing(const std::vector<FoundEntry>& entries, const Counts& counts, const RecoveryTotals* recovery,
                   bool scan_stopped) {
    FILE* o = out();
    for (const FoundEntry& entry : entries) {
        std::string time = iso_time(entry.time);
        // Two spaces for each folder above the entry, so a file three folders deep is indented by
        // six. Together with the order of the entries this shows the tree without printing full
        // paths.
        std::string indent(entry.folders.size() * 2, ' ');
        // Folders show "-" for their size and get a slash after the name, which tells them apart
        // from files.
        std::fprintf(o, "%-14s %10s  %-19s  %-8s  %s%s%s\n", type_name(entry.type),
                     entry.is_file() ? human_size(entry.size).c_str() : "-", time.empty() ? "-" : time.c_str(),
                     entry.broken ? "broken" : "unbroken", indent.c_str(), path_component(entry.name).c_str(),
                     entry.is_file() ? "" : "/");
    }
    // The first number of each pair includes the deleted ones: 3 existing and 2 deleted files read
    // as "5 files (2 deleted)".
    std::fprintf(o, "\n%s%s (%llu deleted), %s (%llu deleted), %llu broken, %s\n",
                 scan_stopped ? "Stopped. Found so far: " : "Found: ",
                 counted(counts.files + counts.deleted_files, "file").c_str(),
                 static_cast<unsigned long long>(counts.deleted_files),
                 counted(counts.folders + counts.deleted_folders, "folder").c_str(),
                 static_cast<unsigned long long>(counts.deleted_folders),
                 static_cast<unsigned long long>(counts.broken), human_size(counts.bytes).c_str());
    if (recovery == nullptr) return;
    std::fprintf(o,
                 "Recovered %s (%s); %llu skipped (the same file is there already); %llu saved under a new name "
                 "(another file has the name); %llu failed\n",
                 counted(recovery->recovered, "file").c_str(), human_size(recovery->bytes).c_str(),
                 static_cast<unsigned long long>(recovery->skipped), static_cast<unsigned long long>(recovery->renamed),
                 static_cast<unsigned long long>(recovery->failed));
    // A full disk takes precedence over a stop, because it is the case in which the user has to
    // act before trying again; only one of the two messages is printed.
    if (recovery->disk_full) {
        std::fprintf(o,
                     "The output folder's disk is full: %s not recovered. Free some space (or choose another "
                     "folder) and run the same command again; files recovered already are kept.\n",
                     counted(recovery->not_attempted, "file").c_str());
    } else if (recovery->stopped) {
        std::fprintf(o, "Stopped: %s not recovered.\n", counted(recovery->not_attempted, "file").c_str());
    }
    // Reported separately from the cases above, since it can apply even when every file was
    // written.
    if (recovery->flush_failed) std::fprintf(o, "The output folder's disk reported an error while saving the files.\n");
}

}  // namespace cli
