// Disk discovery at start-up: attached images come first in the device
// numbering, are opened read-only and identified, and each usable disk is
// offered to the partition-table checkers.
#include <gtest/gtest.h>

#include <sstream>

#include "devio.h"
#include "engine_child.h"

using testing_support::ScratchDir;
using testing_support::write_file;

namespace {

// The config file is written before the child starts, because the engine reads it while starting
// up. The child reports the results of the attach calls run together without separators, a
// newline, then the text from inspect. inspect runs inside the child, where the started engine's
// device records and partition lists live.
testing_support::ChildResult start_with_images(const std::string& config, const std::vector<std::string>& images,
                                               const std::function<std::string()>& inspect) {
    write_file(testing_support::program_folder() / QV_CONFIG_FILE_NAME, config);
    return testing_support::run_in_child([&](int fd) {
        std::string attached;
        // Attaching comes before qv_init_engine(), since discovery during start-up numbers the
        // images. With a good, a missing and another good image the digits read "101".
        for (const std::string& image : images) attached += std::to_string(qv_add_image(image.c_str()));
        qv_init_engine();
        testing_support::report(fd, attached + "\n" + inspect());
        return 0;
    });
}

std::string describe_device(int n) {
    std::ostringstream out;
    qv_dev_info* record = qv_get_dev_info(n);
    out << n << ": state " << int(record->state) << " size " << record->size << " sector " << record->sector_size
        << " access " << record->access << " kind " << record->dev_type << " heads "
        << record->geometry.tracks_per_cylinder << " name " << record->name;
    // The state, size and name are already in the stream at this point, so a device without a
    // partition list still gets its record described before " no list".
    disk_partition* head = qv_get_partition_info(n);
    if (head == nullptr) return out.str() + " no list\n";
    out << " scheme " << head->scheme << " dev " << int(head->dev) << " entries";
    // The list is circular and head->list is its sentinel, so the walk starts behind it and stops
    // on reaching it again. An empty list prints nothing after "entries".
    for (partition* p = head->list->next; p != head->list; p = p->next) out << " " << p->par_info.length;
    return out.str() + "\n";
}

}  // namespace

TEST(Discovery, AttachedImagesComeFirstAndAreOfferedToTheCheckers) {
    ScratchDir dir;
    std::string first = dir.file("first.img"), second = dir.file("second.img");
    write_file(first, std::string(1 << 20, '\0'));
    write_file(second, std::string(3 << 20, 'x'));
    // The missing image in the middle must not use up a device number: second.img is expected as
    // device 1, not 2. Both disks are expected to end with scheme 7, so the checker in row 0 must
    // leave them to the one in row 7. The single entry covers the whole image, 1 << 20 = 1048576
    // and 3 << 20 = 3145728 bytes.
    auto result = start_with_images(
        "[partition_system]\n(0)=tplug_tables,tp_part_check\n(7)=tplug_tables,tp_part_whole\n",
        {first, dir.file("missing.img"), second}, [] { return describe_device(0) + describe_device(1); });
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.report,
              "101\n"
              "0: state 1 size 1048576 sector 512 access 1 kind 0 heads 4 name " +
                  first +
                  " scheme 7 dev 0 entries 1048576\n"
                  "1: state 1 size 3145728 sector 512 access 1 kind 0 heads 4 name " +
                  second + " scheme 7 dev 1 entries 3145728\n");
}

TEST(Discovery, UnrecognisedDisksGetAnEmptyListAndAGiveUpGetsNone) {
    ScratchDir dir;
    std::string image = dir.file("disk.img");
    write_file(image, std::string(1 << 20, '\0'));
    auto none = start_with_images("[partition_system]\n(0)=tplug_tables,tp_part_check\n", {image},
                                  [] { return describe_device(0); });
    // The newline directly after "entries" is part of the search text, so a list with an entry in
    // it would fail here.
    EXPECT_NE(none.report.find("scheme 255 dev 0 entries\n"), std::string::npos) << none.report;

    auto given_up = start_with_images("[partition_system]\n(0)=tplug_tables,tp_part_give_up\n", {image},
                                      [] { return describe_device(0); });
    EXPECT_NE(given_up.report.find("no list"), std::string::npos) << given_up.report;
}

TEST(Discovery, DevicesMarkedNotToPartitionScanAreNotOffered) {
    ScratchDir dir;
    std::string image = dir.file("disk.img");
    write_file(image, std::string(1 << 20, '\0'));
    auto result = start_with_images("[partition_system]\n(0)=tplug_tables,tp_part_whole\n", {image}, [] {
        disk_partition* before = qv_get_partition_info(0);
        // With this flag set, a second partition scan has to leave the device's old list in place.
        // The test sees that by comparing the list's address, and clearing the flag must then lead
        // to a new list.
        qv_get_dev_info(0)->flags |= 0x0010;
        qv_init_partitions();
        bool kept = qv_get_partition_info(0) == before;
        qv_get_dev_info(0)->flags &= ~0x0010;
        qv_init_partitions();
        bool rebuilt = qv_get_partition_info(0) != before;
        return std::string(kept ? "kept" : "replaced") + " " + (rebuilt ? "rebuilt" : "same");
    });
    EXPECT_EQ(result.report, "1\nkept rebuilt");
}
