// A memory-backed device for tests: an image held in memory stands behind
// device 0 of the hub, read through a sys interface of the test's own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "corehub.h"
#include "devio.h"
#include "logsetup.h"
#include "test_support.h"

namespace testing_support {

// Installs `image` as device 0 behind a memory-backed sys interface and
// opens a fresh log in a scratch folder; undoes both on destruction.
class MemoryDevice {
public:
    MemoryDevice(std::vector<std::byte>& image, uint32_t sector_size = 512) {
        current_ = &image;
        oper_.dev_read = &MemoryDevice::read;
        interface_.dev_oper = &oper_;
        record_.size = image.size();
        record_.sector_size = sector_size;
        saved_interface_ = *qv_get_gold_sys_interface();
        *qv_get_gold_sys_interface() = &interface_;
        qv_get_gold_dev()[0] = &record_;
        qv_init_log();
    }
    ~MemoryDevice() {
        reads_left_ = -1;
        qv_exit_log();
        qv_get_gold_dev()[0] = nullptr;
        *qv_get_gold_sys_interface() = saved_interface_;
        current_ = nullptr;
    }
    MemoryDevice(const MemoryDevice&) = delete;
    MemoryDevice& operator=(const MemoryDevice&) = delete;

    qv_dev_info& record() { return record_; }
    // Lets `count` more reads through; every read after them fails. A
    // negative count lets every read through.
    static void fail_reads_after(int count) { reads_left_ = count; }
    std::string log() const { return testing_support::read_file(dir_.file(QV_LOG_FILE_NAME)); }
    const testing_support::ScratchDir& dir() const { return dir_; }

private:
    static uint32_t read(qv_dev_info*, void* buffer, uint32_t length, uint64_t offset) {
        if (current_ == nullptr || offset > current_->size() || reads_left_ == 0) return 0;
        if (reads_left_ > 0) --reads_left_;
        uint64_t count = std::min<uint64_t>(length, current_->size() - offset);
        if (count != 0) std::memcpy(buffer, current_->data() + offset, count);
        return static_cast<uint32_t>(count);
    }

    static inline std::vector<std::byte>* current_ = nullptr;
    static inline int reads_left_ = -1;
    testing_support::ScratchDir dir_;
    dev_oper_table oper_ = {};
    sys_interface interface_ = {};
    qv_dev_info record_ = {};
    sys_interface* saved_interface_ = nullptr;
};

}  // namespace testing_support
