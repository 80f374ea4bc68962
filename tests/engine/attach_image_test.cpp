// Images attached while the engine runs: listed under the next free device
// number, probed and partition-scanned exactly like a disk listed at start,
// found again by file identity rather than by path, and refused with a
// logged reason when unusable. Each case starts the engine in a child
// process of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <vector>

#include "devio.h"
#include "engine_child.h"
#include "image_tools.h"
#include "operations.h"

using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::sh;
using testing_support::write_file;

namespace {

// The shipped partition-table module and FAT checker, on the rows the
// shipped configuration gives them.
const std::string kFatConfig =
    "[partition_system]\n(2)=ptable,mbr_partition_check\n(4)=ptable,whole_disk_partition_check\n"
    "[i368_file_system_tpye]\n(0)=fatvol,fat_file_system_check,fs\n";

// A 16 MiB MBR disk with one FAT16 partition from 1 MiB to its end.
void make_fat_disk(const std::string& path) {
    // This makes 32768 sectors of 512 bytes, the 16777216 bytes that the attach test expects as
    // the device size.
    sh("truncate -s 16M " + path);
    // Without a size the partition takes the rest of the disk: it starts at 2048 * 512 = 1048576
    // and runs for 30720 sectors, 15728640 bytes.
    sh("echo 'start=2048, type=6' | sfdisk -q " + path);
    // The offset is given in sectors but the length in blocks of 1024 bytes: 15360 * 1024 =
    // 15728640, so the file system fills the partition exactly.
    sh("mkfs.fat -F 16 --offset=2048 " + path + " 15360");
}

// Runs body in a started engine (the configuration written beside the test
// program first) and answers what it reports; the log is closed before
// the child ends so the parent can read it.
testing_support::ChildResult run_started(const std::string& config, const std::vector<std::string>& at_start,
                                         const std::function<std::string()>& body) {
    write_file(testing_support::program_folder() / QV_CONFIG_FILE_NAME, config);
    // Variables that body changes in the child stay unchanged in the parent; only the reported
    // text and the exit status come back, which is why each test packs its answers into a string.
    return testing_support::run_in_child([&](int fd) {
        // Images have to be added before the engine starts. The tests rely on the first one here
        // becoming device 0.
        for (const std::string& image : at_start) qv_add_image(image.c_str());
        qv_init_engine();
        std::string text = body();
        qv_exit_log();
        testing_support::report(fd, text);
        return 0;
    });
}

// Numbers are given out without gaps, so the count of names up to the first null is also the next
// free number. The bound ends the walk when the table is full.
int listed_count() {
    sys_interface* si = *qv_get_gold_sys_interface();
    int n = 0;
    while (n < QV_MAX_DEVICES && si->disk_name(static_cast<uint8_t>(n)) != nullptr) ++n;
    return n;
}

// What a front end sees of device n apart from its number and name: the
// record, then each partition as the partition interface walks it.
std::string describe(int n) {
    // The answer is a single line of text, so two devices, or one device before and after a step,
    // can be compared as strings.
    qv_dev_info* record = qv_get_dev_info(n);
    std::ostringstream out;
    out << "state " << int(record->state) << " access " << record->access << " size " << record->size << " sector "
        << record->sector_size << " scheme " << qv_get_partition_info(n)->scheme << " parts";
    ui_partition_interface* ui = qv_get_ui_partition_interface();
    for (partition* p = ui->qv_get_disk_partition(n); p != nullptr; p = ui->next_partition(p)) {
        if (ui->kind(p) == 0) continue;  // the list's sentinel
        // Start and length are in bytes; the partition that make_fat_disk creates comes out as
        // [1048576+15728640 kind 1 fs 3].
        out << " [" << ui->start(p) << "+" << ui->length(p) << " kind " << ui->kind(p) << " fs "
            << ui->qv_get_partition_system_tpye(p) << "]";
    }
    return out.str();
}

}  // namespace

TEST(AttachImage, AnImageAttachedAfterStartReadsLikeADiskListedAtStart) {
    if (!testing_support::have_tools({"mkfs.fat", "sfdisk", "truncate"})) {
        GTEST_SKIP() << "mkfs.fat (dosfstools) or sfdisk (fdisk) is not installed";
    }
    ScratchDir dir;
    std::string at_start = dir.file("start.img"), later = dir.file("later.img");
    make_fat_disk(at_start);
    // A byte copy is a different file with equal contents: it must get a number of its own, yet be
    // described exactly like the first disk.
    sh("cp " + at_start + " " + later);
    // The folder has to exist for the path sub/../later.img to resolve; nothing is put into it.
    std::filesystem::create_directory(dir.file("sub"));
    std::filesystem::create_symlink(later, dir.file("link.img"));
    // Taken before the engine runs, so the comparison at the end covers the probe, the partition
    // scan and the repeated attaches.
    const std::string bytes = read_file(later);

    auto result = run_started(kFatConfig, {at_start}, [&] {
        std::ostringstream out;
        // The pointers and the description of device 0 are saved before the first attach, to show
        // later that attaching neither moved nor changed what was already listed.
        qv_dev_info* first_record = qv_get_dev_info(0);
        disk_partition* first_list = qv_get_partition_info(0);
        std::string first_before = describe(0);
        // Counted before the attach, because afterwards the new image is included and the next
        // free number is one higher.
        int expected = listed_count();

        int number = qv_attach_image(later.c_str());
        out << "new number is next free: " << (number == expected) << "\n";
        // A negative number can't be used for the lookups below; returning early makes the
        // parent's comparison fail with the text gathered so far.
        if (number < 0) return out.str();
        qv_dev_info* record = qv_get_dev_info(number);
        out << "record: number " << (record->number == number) << " name " << (later == record->name) << " listed as "
            << ((*qv_get_gold_sys_interface())->disk_name(number) == later) << "\n";
        out << "new:   " << describe(number) << "\n";
        out << "start: " << describe(0) << "\n";

        // The same files again, under other path texts: nothing new is
        // listed, probed or partition-scanned.
        disk_partition* new_list = qv_get_partition_info(number);
        int again = qv_attach_image(later.c_str());
        int by_link = qv_attach_image(dir.file("link.img").c_str());
        int by_dots = qv_attach_image((dir.file("sub").string() + "/../later.img").c_str());
        // An image listed at start is recognised as well, so this gives its number, 0, and not a
        // new one.
        int start_again = qv_attach_image(at_start.c_str());
        out << "again " << (again == number) << (by_link == number) << (by_dots == number) << " start " << start_again
            << " listed " << (listed_count() == expected + 1) << "\n";
        // Equal pointers show that the repeated attaches built no new record or partition list,
        // which equal contents alone would not tell.
        out << "records and lists kept: "
            << (qv_get_dev_info(0) == first_record && qv_get_partition_info(0) == first_list &&
                describe(0) == first_before && qv_get_dev_info(number) == record &&
                qv_get_partition_info(number) == new_list)
            << "\n";
        return out.str();
    });
    EXPECT_EQ(result.exit_status, 0);
    // One string serves for both devices, so the test fails if the attached image differs from the
    // one listed at start in any described value.
    const std::string disk = "state 1 access 1 size 16777216 sector 512 scheme 2 parts [1048576+15728640 kind 1 fs 3]";
    EXPECT_EQ(result.report,
              "new number is next free: 1\n"
              "record: number 1 name 1 listed as 1\n"
              "new:   " +
                  disk +
                  "\n"
                  "start: " +
                  disk +
                  "\n"
                  "again 111 start 0 listed 1\n"
                  "records and lists kept: 1\n");
    EXPECT_EQ(read_file(later), bytes);  // read, never written
    std::string log = read_file(dir.file(QV_LOG_FILE_NAME));
    EXPECT_NE(log.find("image " + later + " attached as device"), std::string::npos) << log;
}

TEST(AttachImage, UnusablePathsAreRefusedWithAReason) {
    ScratchDir dir;
    std::string image = dir.file("disk.img");
    write_file(image, std::string(1 << 20, '\0'));
    const std::string missing = dir.file("missing.img"), folder = dir.file("folder"), fifo = dir.file("pipe");
    std::filesystem::create_directory(folder);
    sh("mkfifo " + fifo);  // a plain read-only open would block on it
    struct Case {
        std::string path;
        std::string logged;
    } cases[] = {
        {missing, missing + " cannot be attached: it does not open for reading: No such file or directory"},
        {folder, folder + " cannot be attached: not a file or block device"},
        {fifo, fifo + " cannot be attached: not a file or block device"},
        {"", "no image path given: nothing attached"},
    };
    auto result = run_started("[partition_system]\n", {image}, [&] {
        std::string answers;
        int listed = listed_count();
        // Every refusal answers -1, so the answers can't tell the reasons apart; the log texts
        // checked below do that.
        for (const Case& c : cases) answers += std::to_string(qv_attach_image(c.path.c_str())) + " ";
        // A null pointer is a case of its own, since the empty path above arrives as a valid
        // pointer to an empty string. It brings the answers to five.
        answers += std::to_string(qv_attach_image(nullptr));
        return answers + " listed " + std::to_string(listed_count() - listed);
    });
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.report, "-1 -1 -1 -1 -1 listed 0");
    std::string log = read_file(dir.file(QV_LOG_FILE_NAME));
    for (const Case& c : cases) {
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.logged << "\n" << log;
    }
}

TEST(AttachImage, BeforeStartUpItRefusesAndLeavesTheImageToQvAddImage) {
    ScratchDir dir;
    std::string image = dir.file("disk.img");
    write_file(image, std::string(1 << 20, '\0'));
    // Written by hand because run_started would start the engine before its body runs, and this
    // test needs a call that comes earlier.
    write_file(testing_support::program_folder() / QV_CONFIG_FILE_NAME, "[partition_system]\n");
    auto result = testing_support::run_in_child([&](int fd) {
        // The early refusal is checked through its log message, so the log must be open before the
        // attach is tried.
        qv_init_log();
        int early = qv_attach_image(image.c_str());
        // The refusal listed nothing, so the image can still be attached first.
        int added = qv_add_image(image.c_str());
        qv_init_engine();
        // The last attach comes after the start and finds the image already listed, so it answers
        // 0, the number the image got through qv_add_image.
        testing_support::report(fd, std::to_string(early) + " " + std::to_string(added) + " " +
                                        qv_get_dev_info(0)->name + " " +
                                        std::to_string(qv_attach_image(image.c_str())));
        qv_exit_log();
        return 0;
    });
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.report, "-1 1 " + image + " 0");
    std::string log = read_file(dir.file(QV_LOG_FILE_NAME));
    EXPECT_NE(log.find("image " + image + " not attached: the engine is not started"), std::string::npos) << log;
}

TEST(AttachImage, TheDeviceTableHoldsThirtyTwoAndNamesNeverMove) {
    ScratchDir dir;
    std::string first = dir.file("0.img");
    write_file(first, std::string(4096, '\0'));
    auto result = run_started("[partition_system]\n", {first}, [&] {
        sys_interface* si = *qv_get_gold_sys_interface();
        int listed = listed_count();
        std::vector<const char*> names;
        // The pointers are kept, not copies of the text, so that a name moved to other memory can
        // be noticed.
        for (int n = 0; n < listed; ++n) names.push_back(si->disk_name(static_cast<uint8_t>(n)));

        std::string numbers;
        int n = listed;
        // Fills the table from the first free number to the last; with one image listed at start
        // that is 31 attaches, numbers 1 to 31.
        for (; n < QV_MAX_DEVICES; ++n) {
            std::string image = dir.file(std::to_string(n) + ".img");
            write_file(image, std::string(4096, '\0'));
            // Text is added only for a mismatch, so the report reads just "numbers" when each
            // image got the number expected.
            numbers += qv_attach_image(image.c_str()) == n ? "" : " wrong number at " + std::to_string(n);
        }
        // This file exists and is like the ones accepted before it, so only the full table can be
        // the reason for its refusal.
        write_file(dir.file("extra.img"), std::string(4096, '\0'));
        bool names_kept = true;
        // Compares addresses, not characters: a name with the same text at another place counts as
        // moved.
        for (int k = 0; k < listed; ++k) names_kept = names_kept && si->disk_name(static_cast<uint8_t>(k)) == names[k];
        // With the table full a new file gets -1, but the image listed at start still gets its
        // number 0, so a full table must not hide files already known. State 1 for device 31 shows
        // that the last place was probed too.
        return "numbers" + numbers + ", full " + std::to_string(qv_attach_image(dir.file("extra.img").c_str())) +
               ", listed one " + std::to_string(qv_attach_image(first.c_str())) + ", names kept " +
               std::to_string(names_kept) + ", last probed " + std::to_string(qv_get_dev_info(31)->state);
    });
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.report, "numbers, full -1, listed one 0, names kept 1, last probed 1");
    std::string log = read_file(dir.file(QV_LOG_FILE_NAME));
    EXPECT_NE(log.find("extra.img cannot be attached: all 32 device numbers are taken"), std::string::npos) << log;
}
