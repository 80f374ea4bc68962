// Walks the path view of a scan result through the file interface.
#include "found_tree.h"

#include <cstdio>
#include <unordered_set>

#include "names.h"
#include "utf_codec.h"

namespace cli {
namespace {

// Flattens the folder tree of a scan result into a list in which each folder comes directly before
// its contents. The walk keeps its own stack of frames, one for each folder still being listed,
// and turns every child into an entry that carries the names of the folders above it. A set of
// visited nodes and a depth limit make the walk end even when a damaged tree links back to itself.
// Small helpers turn an entry's path, type and time into text for the listings.
constexpr size_t kMaxDepth = 1024;

// A folder being listed: its children and how far the listing got.
struct Frame {
    qv_scan_file_info* folder;
    std::vector<qv_scan_file_info*> children;
    // Index of the first child not handled yet; the folder is done when it equals the number of
    // children.
    size_t next;
    std::vector<std::string> path;
};

// Copies the sibling chain into a vector before any child is visited, so the walk can leave a
// folder for its subfolders and come back by index.
std::vector<qv_scan_file_info*> children_of(ui_file_interface* files, qv_scan_file_info* folder) {
    std::vector<qv_scan_file_info*> children;
    for (qv_scan_file_info* child = files->qv_get_dir_head(folder); child != nullptr;
         child = files->qv_get_dir_file_next(child, 0)) {
        children.push_back(child);
    }
    return children;
}

bool is_folder(uint32_t type) { return type == QV_ENTRY_FOLDER || type == QV_ENTRY_LOST_FOLDER; }

FoundEntry describe(ui_file_interface* files, qv_scan_file_info* node, const Frame& frame) {
    FoundEntry entry = {};
    entry.node = node;
    entry.parent = frame.folder;
    entry.folders = frame.path;
    char name[QV_UI_NAME_BYTES] = {};
    uint32_t length = 0;
    files->qv_get_scan_info_name_exp(node, name, &length);
    // The reported length is limited to the buffer, so the string below never reads past the end
    // of name.
    if (length > sizeof name) length = sizeof name;
    std::string bytes(name, length);
    // Name space 1 marks UTF-16LE, and the length counts bytes, not characters; names of any other
    // name space are taken over unchanged.
    entry.name = files->qv_get_scan_info_name_space_type(node) == 1
                     ? common::utf::utf16le_to_utf8(std::as_bytes(std::span(bytes.data(), bytes.size())))
                     : bytes;
    entry.type = files->qv_get_scan_info_type(node);
    entry.size = files->qv_get_scan_info_size(node);
    entry.id = files->qv_get_scan_info_id(node);
    // Only a file's data can be overwritten; the flag on a folder made up
    // for lost files says nothing about its contents.
    entry.broken = !is_folder(entry.type) && files->qv_get_scan_info_war(node) != 0;
    files->get_time(files, node, &entry.time);
    return entry;
}

}  // namespace

// With the folders DCIM and 100 and the name a.jpg this gives /DCIM/100/a.jpg; an entry at the top
// level is just a slash and its name.
std::string FoundEntry::path() const {
    std::string text;
    for (const std::string& folder : folders) text += "/" + folder;
    return text + "/" + name;
}

std::vector<FoundEntry> collect_found_entries(par_info* partition, const std::vector<std::string>& above,
                                              bool* has_root) {
    std::vector<FoundEntry> found;
    *has_root = false;
    ui_file_interface* files = qv_get_ui_file_intertace();
    if (files == nullptr || partition == nullptr) return found;
    // The partition has to be selected first, since the root and everything below it are then
    // asked for without naming it again.
    files->qv_set_filesys_info(files, partition);
    qv_scan_file_info* root = files->qv_get_boot_info(files);
    if (root == nullptr) return found;
    *has_root = true;
    // Each folder is followed by its contents; a folder met twice (a damaged
    // tree) is not walked again.
    std::unordered_set<qv_scan_file_info*> walked = {root};
    std::vector<Frame> stack;
    stack.push_back({root, children_of(files, root), 0, above});
    while (!stack.empty()) {
        // This reference points into the stack's storage and may dangle after a push, so it must
        // not be used once the new frame has been pushed at the end of the loop body.
        Frame& frame = stack.back();
        if (frame.next == frame.children.size()) {
            stack.pop_back();
            continue;
        }
        qv_scan_file_info* child = frame.children[frame.next++];
        FoundEntry entry = describe(files, child, frame);
        // The order of the tests matters: a folder is marked as walked only if it is really
        // entered. The limit counts names below the scan's root, so with two names in above it
        // allows up to 1026 in the path. A folder that is refused is still listed, only without
        // contents.
        bool descend =
            is_folder(entry.type) && frame.path.size() < kMaxDepth + above.size() && walked.insert(child).second;
        std::vector<std::string> path = frame.path;
        // The name is copied before the entry is moved into the result, which leaves the entry's
        // strings unspecified.
        path.push_back(entry.name);
        found.push_back(std::move(entry));
        if (descend) stack.push_back({child, children_of(files, child), 0, std::move(path)});
    }
    return found;
}

const char* type_name(uint32_t type) {
    switch (type) {
        case QV_ENTRY_FILE: return "file";
        case QV_ENTRY_FOLDER: return "folder";
        case QV_ENTRY_DELETED_FILE: return "deleted_file";
        case QV_ENTRY_LOST_FOLDER: return "deleted_folder";
        default: return "unknown";
    }
}

// Only a date that is zero in all three parts counts as unknown; a time of 00:00:00 on a real date
// is printed.
std::string iso_time(const qv_entry_time& time) {
    if (time.year == 0 && time.month == 0 && time.day == 0) return {};
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", time.year, time.month, time.day, time.hour,
                  time.minute, time.second);
    return text;
}

}  // namespace cli
