// Helpers of the volume-framework tests: a file-system instance on a
// memory-backed device, entry templates, and a scan request that records
// the notices it receives.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "memory_device.h"
#include "operations.h"
#include "volfw.h"

namespace volfw_test {

// Collects the notices of a scan (they arrive on engine threads).
struct Notices {
    std::mutex mutex;
    std::vector<const qv_scan_file_info*> found;
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    int finished = 0;

    static void record(qv_info_to_ui* info) {
        auto* self = reinterpret_cast<Notices*>(info->user);
        std::lock_guard<std::mutex> hold(self->mutex);
        switch (info->code >> 4) {
            case QV_NOTICE_FOUND: self->found.push_back(static_cast<const qv_scan_file_info*>(info->object)); break;
            case QV_NOTICE_PROGRESS: self->progress.emplace_back(info->total, info->done); break;
            case QV_NOTICE_FINISHED: ++self->finished; break;
        }
    }
};

inline filesys test_methods = {QV_FS_FAT32};

// The root folder's id the test instances give their plug-in's hooks.
inline constexpr uint64_t kRootId = 2;

// An instance on device 0 (a memory image) with a folder index, a builder
// accumulator and a sender bound to a recording scan request.
class Scan {
public:
    explicit Scan(std::vector<std::byte>& image, uint64_t max_id = 100000) : device_(image) {
        par_.dev = 0;
        par_.start = 0;
        par_.length = image.size();
        par_.par_volume = &volume_;
        inst_ = create_instance(&par_, &test_methods, sizeof(qv_file_system_init_info));
        inst_->block_size = 512;
        inst_->hooks.root_id = kRootId;
        create_folder_index(inst_, max_id);
        temp_ = create_accumulator();
        request_.notify = Notices::record;
        request_.user = reinterpret_cast<uintptr_t>(&notices_);
        request_.target_id = kRootId;
        init_sender(&sender_, inst_, &request_);
    }
    ~Scan() {
        free_accumulator(temp_);
        free_instance_common(inst_);
    }

    int add(const qv_scan_file_info& entry, const std::string& name, const std::vector<qv_block_info>& runs = {},
            int force = 0) {
        qv_scan_file_info copy = entry;
        copy.name_len = static_cast<uint8_t>(name.size());
        copy.file_block_sec = static_cast<uint16_t>(runs.size());
        return add_to_tree(inst_, &copy, temp_, force, sender_listener(&sender_), name.data(),
                           runs.empty() ? nullptr : runs.data());
    }
    int flush() { return add_to_tree(inst_, nullptr, temp_, 1, sender_listener(&sender_), nullptr, nullptr); }
    // Flushes and waits for the notification thread, as a plug-in ends a scan.
    void finish() {
        flush();
        finish_sender(&sender_);
    }

    qv_file_system_init_info* inst() { return inst_; }
    Notices& notices() { return notices_; }
    scan_request& request() { return request_; }
    qv_ui_sender& sender() { return sender_; }
    par_info& par() { return par_; }
    std::string log() const { return device_.log(); }

    // Every entry of the tree in block order, following the `next` chains.
    std::vector<qv_scan_file_info*> entries() {
        std::vector<qv_scan_file_info*> all;
        qv_scan_info_block* head = inst_->tree_head;
        for (qv_scan_info_block* b = head->next; b != head; b = b->next) {
            for (qv_scan_file_info* e = b->first; e != nullptr; e = e->next) all.push_back(e);
        }
        return all;
    }
    qv_scan_file_info* named(const std::string& name) {
        for (qv_scan_file_info* e : entries()) {
            if (std::string(reinterpret_cast<char*>(qv_entry_name(e)), e->name_len) == name) return e;
        }
        return nullptr;
    }

private:
    testing_support::MemoryDevice device_;
    par_volume volume_ = {};
    par_info par_ = {};
    qv_file_system_init_info* inst_ = nullptr;
    qv_scan_info_temp* temp_ = nullptr;
    scan_request request_ = {};
    qv_ui_sender sender_ = {};
    Notices notices_;
};

inline qv_scan_file_info folder(uint64_t id, uint64_t parent_id, uint32_t type = QV_ENTRY_FOLDER) {
    qv_scan_file_info entry = {};
    entry.type = type;
    entry.file_id = id;
    entry.parent_id = parent_id;
    return entry;
}

inline qv_scan_file_info file(uint64_t id, uint64_t parent_id, uint64_t size, uint32_t type = QV_ENTRY_FILE) {
    qv_scan_file_info entry = {};
    entry.type = type;
    entry.file_id = id;
    entry.parent_id = parent_id;
    entry.size = size;
    entry.flags = QV_FLAG_RUNS_COMPLETE;
    return entry;
}

inline std::string name_of(const qv_scan_file_info* entry) {
    return std::string(reinterpret_cast<const char*>(qv_entry_name_const(entry)), entry->name_len);
}

}  // namespace volfw_test
