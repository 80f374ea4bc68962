/*
 * Builds the list of kinds to scan for by layering three sources: the table's defaults, the lines
 * of the user's file, then the caller's extension list. load_kind_selection runs these steps in
 * that order over one vector, whose entries the two apply functions change in place, so a later
 * source wins.
 */
#include "kind_selection.h"

#include <fcntl.h>
#include <unistd.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace carve {

namespace {

constexpr size_t kLineLimit = 511;

// A file that cannot be opened gives empty text, so the defaults stand; a read error keeps what
// came before it.
std::string read_small_file(const std::string& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char chunk[4096];
    // A selection file is a few hundred lines; more than 1 MiB is not one.
    while (text.size() < (1u << 20)) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

std::string trim_line_end(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

// Ignores case, unlike the exact match in apply_selection_text. other_extensions may be null and
// is split at white space.
bool gives_extension(const Kind& kind, const std::string& extension) {
    if (strcasecmp(extension.c_str(), kind.extension) == 0) return true;
    std::istringstream others(kind.other_extensions ? kind.other_extensions : "");
    std::string other;
    while (others >> other) {
        if (strcasecmp(other.c_str(), extension.c_str()) == 0) return true;
    }
    return false;
}

}  // namespace

std::string selection_file_path() {
    const char* home = std::getenv("HOME");
    if (home != nullptr) return std::string(home) + "/.deepsift.cfg";
    return "deepsift.cfg";
}

void apply_selection_text(std::span<KindChoice> choices, const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() > kLineLimit) line.resize(kLineLimit);
        line = trim_line_end(line);
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        const std::string extension = line.substr(0, comma);
        // Just the six characters after the comma count: "jpg,enabled" enables, while "jpg,
        // enable" compares " enabl" and disables.
        const bool enable = line.compare(comma + 1, 6, "enable") == 0;
        for (KindChoice& choice : choices) {
            // No early exit, since kinds may share an extension; a later line overrides an earlier
            // one.
            if (extension == choice.kind->extension) choice.enabled = enable ? 1 : 0;
        }
    }
}

void apply_extension_filter(std::span<KindChoice> choices, const std::vector<std::string>& extensions) {
    if (extensions.empty()) return;
    for (KindChoice& choice : choices) {
        if (choice.kind->extension[0] == '\0' || is_structure_marker(*choice.kind)) continue;
        bool wanted = false;
        for (const std::string& extension : extensions) wanted = wanted || gives_extension(*choice.kind, extension);
        // Replaces the file's choice both ways: a listed kind is switched on even if the file
        // disabled it.
        choice.enabled = wanted ? 1 : 0;
    }
}

std::vector<KindChoice> load_kind_selection(std::span<const Kind> kinds, const std::string& file_path,
                                            const std::string& extension_list) {
    std::vector<KindChoice> choices;
    choices.reserve(kinds.size());
    // Entries point into kinds, which must outlive the returned vector.
    for (const Kind& kind : kinds) choices.push_back(KindChoice{&kind, kind.enabled_by_default});
    apply_selection_text(choices, read_small_file(file_path));
    std::vector<std::string> extensions;
    std::istringstream list(extension_list);
    std::string item;
    while (std::getline(list, item, ',')) {
        // Spaces are kept, so "jpg, png" yields " png", which does not match "png".
        if (!item.empty()) extensions.push_back(item);
    }
    apply_extension_filter(choices, extensions);
    return choices;
}

}  // namespace carve
