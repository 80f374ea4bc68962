/*
 * Checks how the device, partition and volume getters answer when there is nothing to return, and
 * which log record explains each refusal. The calls run inside logged(), which opens a fresh log,
 * runs them, closes the log and hands back its text for searching. The device list is shared state
 * of the engine, so a test that fills a slot has to empty it again.
 */
#include <gtest/gtest.h>

#include "corehub.h"
#include "logsetup.h"
#include "test_support.h"

using testing_support::read_file;
using testing_support::ScratchDir;

namespace {

// Log lines written while `action` runs, in a fresh log.
template <typename Action>
std::string logged(Action action) {
    ScratchDir dir;
    qv_init_log();
    action();
    qv_exit_log();
    return read_file(dir.file(QV_LOG_FILE_NAME));
}

}  // namespace

TEST(DeviceGetters, NumbersAtOrAbove32AreRefusedAndOnlyTheLowByteCounts) {
    std::string log = logged([] {
        EXPECT_EQ(qv_get_dev_info(32), nullptr);
        EXPECT_EQ(qv_get_partition_info(255), nullptr);
        EXPECT_EQ(qv_get_dev_info(256), nullptr);  // device 0, not probed yet
    });
    const std::string place = "MODE :corehub FUNC :device_entry() ";
    EXPECT_NE(log.find(place + "TYPE:14 PAR :0 device 32 does not exist"), std::string::npos) << log;
    EXPECT_NE(log.find(place + "TYPE:14 PAR :0 device 255 does not exist"), std::string::npos) << log;
    EXPECT_NE(log.find(place + "TYPE:11 PAR :0 device 0: the disks have not been probed yet"), std::string::npos)
        << log;
    // 256 has the low byte 0, so it must be handled as device 0 and not refused as out of range.
    EXPECT_EQ(log.find("device 0 does not exist"), std::string::npos) << log;

    qv_dev_info disk = {};
    qv_get_gold_dev()[0] = &disk;
    EXPECT_EQ(qv_get_dev_info(256), &disk);
    EXPECT_EQ(qv_get_dev_info(1), nullptr);  // probed list, no disk 1
    // The slot points at a local variable, which must not stay in the list after the test returns.
    qv_get_gold_dev()[0] = nullptr;
}

TEST(DeviceGetters, UnknownVolumeNameIsLoggedAndYieldsNothing) {
    std::string log = logged([] { EXPECT_EQ(qv_get_volume_handle("/mnt/nowhere"), nullptr); });
    EXPECT_NE(
        log.find("MODE :corehub FUNC :qv_get_volume_handle() TYPE:18 PAR :0 no mounted volume named /mnt/nowhere"),
        std::string::npos)
        << log;
    volume_info* head = qv_get_volumeinfo();
    // An empty list is circular: the head is its own neighbour on both sides.
    EXPECT_EQ(head->next, head);
    EXPECT_EQ(head->prev, head);
}
