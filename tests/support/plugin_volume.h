// One partition of a file-system plug-in on an image in memory: claimed by
// the plug-in's check, mounted, scanned with a request that counts the
// finished notices, its tree by path, found files read back through the
// instance's found-file operations, and the instance released. The calls
// come from the plug-in's objects compiled into a test or from the tables a
// built plug-in exports; the volume does not care which.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "corehub.h"
#include "filesys.h"
#include "memory_device.h"
#include "operations.h"
#include "scan_tree.h"

namespace testing_support {

// The plug-in's side of a volume, and what differs between plug-ins.
struct VolumeCalls {
    qv_fs_checker check = nullptr;          // fills par_info on a claim
    int (*mount)(par_info* par) = nullptr;  // QV_MOUNTED or QV_MOUNT_FAILED
    qv_file_system_init_info* (*get_init_data)(par_info* par) = nullptr;
    qv_method scan = nullptr;  // (instance, scan_request*)
    void (*release)(qv_file_system_init_info* inst) = nullptr;
    // Where the volume starts in an image when the test names no offset;
    // null: at byte 0.
    uint64_t (*start_of)(const std::vector<std::byte>& image) = nullptr;
    // tree() marks deleted entries with " (deleted)" after their path.
    bool mark_deleted = false;
    // The folder a scan starts from (request.path).
    const char* scan_path = "";
    // scan() itself expects the method to answer 1 and to have sent exactly
    // one finished notice by the time it returns.
    bool strict_scan = false;
};

class PluginVolume {
public:
    // The partition covers the image from `start` (or calls.start_of) on,
    // in 512-byte sectors of device 0.
    PluginVolume(const VolumeCalls& calls, std::vector<std::byte>& image, std::optional<uint64_t> start = std::nullopt)
        : calls_(calls), device_(image) {
        const uint64_t at = start ? *start : calls.start_of != nullptr ? calls.start_of(image) : 0;
        qv_check_work work = {};
        work.count = 1;
        work.extents[0].dev = 0;
        work.extents[0].start_sector = at / 512;
        work.extents[0].sector_count = (image.size() - at) / 512;
        check_answer_ = calls_.check(&work, &par_);
        claimed_ = check_answer_ == QV_CHECK_CLAIMED && par_.par_volume != nullptr;
        if (claimed_) mount_answer_ = calls_.mount(&par_);
        if (mount_answer_ == QV_MOUNTED) inst_ = calls_.get_init_data(&par_);
    }
    ~PluginVolume() {
        release();
        qv_free(par_.par_volume);
    }
    PluginVolume(const PluginVolume&) = delete;
    PluginVolume& operator=(const PluginVolume&) = delete;

    bool claimed() const { return claimed_; }
    int check_answer() const { return check_answer_; }
    int mount_answer() const { return mount_answer_; }
    qv_file_system_init_info* inst() { return inst_; }
    par_info& par() { return par_; }
    std::string log() const { return device_.log(); }
    int finished() const { return finished_.load(); }
    // A scan control (qv_get_scan_control) the next scans carry, as a front
    // end's requests do; none by default.
    void use_control(scan_control* control) { control_ = control; }

    // Runs the scan method over the instance; its answer (0 without an
    // instance, which fails the test).
    int scan(uint32_t mode = 0x0F) {
        if (inst_ == nullptr) {
            ADD_FAILURE() << "no instance to scan";
            return 0;
        }
        scan_request request = {};
        request.mode = mode;
        request.control = control_;
        request.notify = [](qv_info_to_ui* info) {
            if ((info->code >> 4) == QV_NOTICE_FINISHED) ++reinterpret_cast<PluginVolume*>(info->user)->finished_;
        };
        request.user = reinterpret_cast<uintptr_t>(this);
        const std::string path = calls_.scan_path;
        request.path_length = static_cast<uint8_t>(path.size());
        std::memcpy(request.path, path.data(), path.size());
        const int answer = calls_.scan(inst_, &request);
        if (calls_.strict_scan) {
            EXPECT_EQ(answer, 1);
            EXPECT_EQ(finished_.load(), 1);
        }
        return answer;
    }

    // Every entry below the top folder by path.
    std::map<std::string, qv_scan_file_info*> tree() { return entries_by_path(inst_, calls_.mark_deleted); }

    // The live entries as "path size" lines, folders with a slash.
    std::string listing() { return live_listing(tree()); }

    std::string read(qv_scan_file_info* e, uint32_t* runs = nullptr) { return read_found(inst_, &par_, e, runs); }

    // Releases the instance through the plug-in (once; the destructor
    // releases it otherwise).
    void release() {
        if (inst_ != nullptr) calls_.release(inst_);
        inst_ = nullptr;
    }

private:
    VolumeCalls calls_;
    MemoryDevice device_;
    par_info par_ = {};
    int check_answer_ = QV_CHECK_NOT_CLAIMED;
    int mount_answer_ = QV_MOUNT_FAILED;
    bool claimed_ = false;
    qv_file_system_init_info* inst_ = nullptr;
    scan_control* control_ = nullptr;
    std::atomic<int> finished_{0};
};

}  // namespace testing_support
