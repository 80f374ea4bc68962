// Small fixtures for the hub's user-interface tables and the dispatcher:
// scan-tree entries laid out as the plug-ins lay them out, a fake
// file-system plug-in registered in the gold tables, and log capture.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "corehub.h"
#include "filesys.h"
#include "logsetup.h"
#include "operations.h"
#include "test_support.h"

namespace ui_fixtures {

// Log lines written while `action` runs, in a fresh log.
template <typename Action>
std::string logged(Action action) {
    testing_support::ScratchDir dir;
    qv_init_log();
    action();
    qv_exit_log();
    return testing_support::read_file(dir.file(QV_LOG_FILE_NAME));
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Scan-tree entries in qv_malloc'd memory: header, name bytes, runs at the
// next 8-byte boundary; folders get a qv_dir_record of their own.
class Tree {
public:
    ~Tree() {
        for (void* block : blocks_) qv_free(block);
    }
    qv_scan_file_info* add(const std::string& name, uint32_t type, uint64_t size = 0, uint16_t flags = 0) {
        auto* entry = static_cast<qv_scan_file_info*>(qv_malloc(static_cast<uint32_t>(qv_entry_bytes(name.size(), 1))));
        blocks_.push_back(entry);
        entry->type = type;
        entry->flags = flags;
        entry->name_len = static_cast<uint8_t>(name.size());
        entry->record_len = qv_packed_record_len(static_cast<uint32_t>(name.size()), 1);
        entry->file_block_sec = 1;
        entry->size = size;
        entry->parent_id = QV_ID_UNKNOWN;
        std::memcpy(qv_entry_name(entry), name.data(), name.size());
        if (type == QV_ENTRY_FOLDER || type == QV_ENTRY_LOST_FOLDER) {
            auto* record = static_cast<qv_dir_record*>(qv_malloc(sizeof(qv_dir_record)));
            blocks_.push_back(record);
            entry->dir_record = record;
        }
        return entry;
    }
    // A path-view child already linked under its parent by the plug-in.
    qv_scan_file_info* under(qv_scan_file_info* parent, const std::string& name, uint32_t type, uint64_t size = 0) {
        qv_scan_file_info* entry = add(name, type, size);
        entry->parent = parent;
        return entry;
    }

private:
    std::vector<void*> blocks_;
};

inline std::string name_of(qv_scan_file_info* entry) {
    return std::string(reinterpret_cast<const char*>(qv_entry_name(entry)), entry->name_len);
}

// A file-system plug-in of type kType with one instance for every
// partition, registered in the hub's filesys table while the object lives.
class FakeFileSystem {
public:
    static constexpr uint32_t kType = 201;

    FakeFileSystem() {
        current = this;
        table_.type = kType;
        table_.mount = [](par_info*) { return current->mount_answer; };
        table_.get_init_data = [](par_info* par) {
            current->asked.push_back(par);
            return current->has_instance ? &current->instance : nullptr;
        };
        table_.release = [](qv_file_system_init_info* inst) { current->released.push_back(inst); };
        instance.methods = &table_;
        instance.time_function = [](const qv_scan_file_info* entry, qv_entry_time* out) {
            out->year = static_cast<uint16_t>(entry->time);
        };
        (*qv_get_gold_filesys())[kType] = &table_;
    }
    ~FakeFileSystem() {
        (*qv_get_gold_filesys())[kType] = nullptr;
        current = nullptr;
    }

    qv_file_system_init_info instance = {};
    int mount_answer = 1;
    bool has_instance = true;
    std::vector<par_info*> asked;
    std::vector<qv_file_system_init_info*> released;

private:
    static inline FakeFileSystem* current = nullptr;
    filesys table_ = {};
};

// A par_volume of the fake file system; mounted when mount_point is given.
inline par_volume* make_volume(uint32_t fs_type, const char* name, const char* mount_point = nullptr) {
    auto* volume = static_cast<par_volume*>(qv_malloc(sizeof(par_volume)));
    volume->file_system = fs_type;
    std::snprintf(volume->name, sizeof volume->name, "%s", name);
    volume->free_bytes = 4096;
    volume->mount.handle = mount_point ? 3 : QV_INVALID_HANDLE;
    if (mount_point) std::snprintf(volume->mount.name, sizeof volume->mount.name, "%s", mount_point);
    return volume;
}

}  // namespace ui_fixtures
