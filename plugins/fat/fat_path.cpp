// Looking up an entry by its path from the root folder.
#include <cstring>
#include <string>

#include "fat_volume.h"

namespace fat {
namespace {

// Walks a path down from the root and returns a newly allocated scan-tree entry for its last part,
// which the caller frees with qv_free. Each round reads one folder and finds one part in it, then
// either moves on to that subfolder or, at the last part, builds the entry with its name and runs.
// The folder cluster carried between rounds ends up as the parent id. A part that is missing, or
// is no folder where one is needed, ends the lookup with null.
constexpr size_t kMaxPartBytes = 255;

// The views point into the caller's path, which must outlive them. Empty pieces are dropped:
// "/a//b/" gives "a" and "b", while "/" gives no parts.
std::vector<std::string_view> path_parts(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t at = 0;
    while (at < path.size()) {
        const size_t end = path.find_first_of("/\\", at);
        const size_t stop = end == std::string_view::npos ? path.size() : end;
        if (stop > at) parts.push_back(path.substr(at, stop - at));
        at = stop + 1;
    }
    return parts;
}

}  // namespace
}  // namespace fat

using namespace fat;

qv_scan_file_info* qv_fat_get_fileinfo_from_filepath(qv_file_system_init_info* inst, const char* path) {
    QvGuard guard("qv_fat_get_fileinfo_from_filepath");
    if (path == nullptr) {
        QV_LOG(QV_LOG_MISSING, 2, kModule, "no path given: nothing looked up");
        return nullptr;
    }
    const Geometry* g = geometry_of(inst);
    if (g == nullptr || inst->partition == nullptr) {
        QV_LOG(QV_LOG_MISSING, 2, kModule,
               "no FAT volume instance given (or it has no partition): %.150s not looked up", path);
        return nullptr;
    }
    const std::vector<std::string_view> parts = path_parts(path);
    // The root has no entry of its own, so a path that names only the root yields null.
    if (parts.empty()) return nullptr;
    uint64_t cluster = 0;  // the root
    std::vector<std::byte> folder;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        // The length is later stored in the 8-bit name_len, where 256 would turn into 0.
        if (part.size() > kMaxPartBytes) return nullptr;
        if (!read_folder(inst, cluster, false, folder)) {
            QV_LOG(QV_LOG_MISSING, 2, kModule,
                   "%.150s not looked up: the folder that should hold \"%.*s\" could not be read", path,
                   static_cast<int>(part.size()), part.data());
            return nullptr;
        }
        const int64_t at = search_entry(folder, part);
        if (at < 0) return nullptr;
        const ShortEntry e =
            decode_short(std::span<const std::byte>(folder).subspan(static_cast<size_t>(at), kEntryBytes));
        if (i + 1 < parts.size()) {
            // The cluster test also keeps 0 out, which read_folder would take as the root and so
            // search the wrong folder.
            if (!e.folder || !valid_cluster(*g, e.first_cluster)) return nullptr;
            cluster = e.first_cluster;
            continue;
        }
        std::vector<qv_block_info> runs;
        // An empty file has no clusters and goes on without runs. A folder's runs are requested
        // with size 0, as its size field does not tell its length.
        if (e.folder || e.size != 0) {
            runs = file_runs(inst, e.first_cluster, e.folder ? 0 : e.size, false);
            if (runs.empty()) {
                QV_LOG(QV_LOG_MISSING, 2, kModule, "%.150s not looked up: the clusters of the entry could not be found",
                       path);
                return nullptr;
            }
        }
        // file_block_sec holds 16 bits, so 65536 runs would be stored as 0.
        if (runs.size() > UINT16_MAX) return nullptr;
        const size_t bytes = qv_entry_bytes(static_cast<uint32_t>(part.size()), static_cast<uint32_t>(runs.size()));
        auto* entry = static_cast<qv_scan_file_info*>(qv_malloc(static_cast<uint32_t>(bytes)));
        if (entry == nullptr) return nullptr;
        // Has to run before the lines below, because it overwrites the flags and would wipe
        // QV_FLAG_RUNS_COMPLETE.
        parse_short_dir_entry(inst, e, *entry);
        entry->parent_id = cluster;
        entry->flags |= QV_FLAG_RUNS_COMPLETE;
        entry->name_space_type = 0;
        entry->name_len = static_cast<uint8_t>(part.size());
        entry->file_block_sec = static_cast<uint16_t>(runs.size());
        entry->record_len = qv_packed_record_len(entry->name_len, entry->file_block_sec);
        // Stores the name as the caller spelled it, which can differ in case from the one on the
        // volume or be its short form.
        std::memcpy(qv_entry_name(entry), part.data(), part.size());
        if (!runs.empty()) {
            std::memcpy(static_cast<void*>(qv_entry_runs(entry)), runs.data(), runs.size() * sizeof(qv_block_info));
        }
        return entry;
    }
    return nullptr;
}
