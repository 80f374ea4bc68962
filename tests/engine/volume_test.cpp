// Volume enumeration through a stand-in system interface: extents that need
// a second, larger request, and a platform that then fails.
#include <gtest/gtest.h>

#include <cstring>

#include "devio.h"
#include "logsetup.h"
#include "test_support.h"

using testing_support::read_file;
using testing_support::ScratchDir;

namespace {

// Chooses how drive_to_disk answers a request that is large enough; a request that is too small
// gets the same answer either way.
bool second_request_fails = false;

const char* volume_name(uint8_t i) {
    static const char* const names[] = {"/mnt/span", "/mnt/other"};
    return i < 2 ? names[i] : nullptr;
}

// The handle identifies the volume from here on: drive_to_disk knows the spanning one by 100.
uint32_t create_dev(const char* path, qv_handle* out, uint32_t* access) {
    *out = std::strcmp(path, "/mnt/span") == 0 ? 100 : 101;
    *access = QV_ACCESS_READ;
    return 0;
}

// Volume 100 spans two disks and needs room for both extents.
uint32_t drive_to_disk(qv_handle volume, void* buffer, uint32_t size) {
    auto* reply = static_cast<qv_volume_extents*>(buffer);
    std::memset(buffer, 0, size);
    uint32_t count = volume == 100 ? 2 : 1;
    // The reply takes 8 bytes plus 24 for each extent, so two extents need 56 bytes and one needs
    // 32. A smaller buffer gets error 19 with the count filled in, from which the caller can size
    // its next request.
    if (size < 8 + 24 * count) {
        reply->count = count;
        return 19;
    }
    // This stands after the size check, so the first, short request for /mnt/span still succeeds
    // in learning the count and the larger one fails.
    if (second_request_fails) return 6;
    reply->count = count;
    for (uint32_t i = 0; i < count; ++i) {
        reply->extents[i] = {i + 3, 0, static_cast<int64_t>(1048576 * (i + 1)), 4096};
    }
    return 0;
}

dev_oper_table oper = {create_dev};
sys_table services = {};
sys_interface make_fake() {
    sys_interface fake = {};
    fake.volume_name = volume_name;
    fake.sys = &services;
    fake.dev_oper = &oper;
    fake.drive_to_disk = drive_to_disk;
    return fake;
}
sys_interface fake = make_fake();

// The list is circular around its head, so an empty list gives an empty string, which the failure
// test expects.
std::string volumes() {
    std::string text;
    volume_info* head = qv_get_volumeinfo();
    for (volume_info* v = head->next; v != head; v = v->next) {
        text += std::string(v->mount.name) + " handle " + std::to_string(v->mount.handle) + ":";
        for (uint32_t i = 0; i < v->extent_count; ++i) {
            text += " disk " + std::to_string(v->extents[i].disk_number) + " at " +
                    std::to_string(v->extents[i].starting_offset);
        }
        text += "\n";
    }
    return text;
}

}  // namespace

TEST(Volumes, ExtentsThatNeedALargerReplyAreAllKept) {
    ScratchDir dir;
    qv_init_log();
    *qv_get_gold_sys_interface() = &fake;
    qv_init_hd();
    EXPECT_EQ(volumes(),
              "/mnt/span handle 100: disk 3 at 1048576 disk 4 at 2097152\n"
              "/mnt/other handle 101: disk 3 at 1048576\n");
    qv_exit_log();
}

TEST(Volumes, AFailedSecondRequestEndsTheEnumeration) {
    ScratchDir dir;
    qv_init_log();
    *qv_get_gold_sys_interface() = &fake;
    second_request_fails = true;
    qv_init_hd();
    EXPECT_EQ(volumes(), "");  // not even the volumes after the failing one
    // The log is closed before its file is read back.
    qv_exit_log();
    const std::string log = read_file(dir.file(QV_LOG_FILE_NAME));
    EXPECT_NE(
        log.find("MODE :corehub FUNC :qv_init_volume() TYPE:255 PAR :0 the disk extents of volume /mnt/span could "
                 "not be read; no further volumes are listed"),
        std::string::npos)
        << log;
}
