// The exported checkers on images made by real tools (sfdisk, sgdisk,
// mkfs.fat), read through a memory-backed device: the list each builds,
// what the file-system checkers are offered, and what damage gets logged.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ptable.h"
#include "ptable_fixture.h"

using ptable_test::describe;
using ptable_test::Head;
using ptable_test::MemoryDevice;
using ptable_test::RecordingCheckers;

namespace {

// Full path of a tool (sbin folders included), or "" when it is missing.
std::string find_tool(const std::string& name) {
    // The first folder with an executable of that name wins. The folders are searched directly, so
    // the result doesn't depend on PATH.
    for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin", "/usr/local/sbin", "/usr/local/bin"}) {
        std::filesystem::path path = std::filesystem::path(folder) / name;
        if (access(path.c_str(), X_OK) == 0) return path.string();
    }
    return "";
}

// Runs a shell command; its output is kept in `output`.
int run(const std::string& command, std::string* output = nullptr) {
    std::string text;
    // Error output is merged in, so a failed assertion can print what the tool complained about.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    // This is the raw wait status, not the exit code; callers only compare it with 0. If the pipe
    // can't be opened, the result is -1 and `output` keeps its old content.
    int status = pclose(pipe);
    if (output != nullptr) *output = text;
    return status;
}

std::vector<std::byte> load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // can't be opened gives an empty vector.
    std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> bytes(chars.size());
    std::memcpy(bytes.data(), chars.data(), chars.size());
    return bytes;
}

std::filesystem::path sparse_file(const testing_support::ScratchDir& dir, const std::string& name, uint64_t bytes) {
    std::filesystem::path path = dir.file(name);
    // The file has to exist before resize_file can extend it; the added bytes read as zeros.
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, bytes);
    return path;
}

// The checkers in the order the shipped configuration lists them; the
// first that answers non-zero decides, as the hub does.
int check_in_order(disk_partition* head) {
    // The position in this array is what the tests compare with: 0 GPT, 1 MBR, 2 Apple map, 3
    // whole disk.
    qv_partition_checker checkers[] = {gpt_partition_check, mbr_partition_check, apm_partition_check,
                                       whole_disk_partition_check};
    for (int i = 0; i < 4; ++i) {
        int result = checkers[i](head, 0);
        // A claim is turned into the checker's index, so a result of 0 from this function means
        // that GPT claimed the disk, not that it declined. An error is passed on unchanged and
        // also ends the search.
        if (result != 0) return result > 0 ? i : result;
    }
    // Reached only if all four checkers decline.
    return -100;
}

// Shape checks every list must pass: ordinals, links, device numbers.
void expect_well_formed(const disk_partition& head) {
    const partition* sentinel = &head.sentinel;
    uint8_t ordinal = 0;
    // The latest container met so far. A logical partition must link to it, so the container has
    // to come before its logicals in the list.
    const partition* container = nullptr;
    for (const partition* p = sentinel->next; p != sentinel; p = p->next) {
        EXPECT_EQ(p->ordinal, ordinal++);
        EXPECT_EQ(p->current_head, sentinel);
        // For the last partition this checks the sentinel's own back link.
        EXPECT_EQ(p->next->prev, p);
        EXPECT_EQ(p->dev, 0);
        EXPECT_EQ(p->par_info.dev, 0);
        if (p->par_info.kind == QV_PART_CONTAINER) container = p;
        if (p->par_info.kind == QV_PART_LOGICAL) {
            EXPECT_EQ(p->par_info.link, container);
        }
    }
    EXPECT_EQ(head.list, sentinel);
    EXPECT_EQ(head.dev, 0);
}

// "kind start length" of the used partitions listed by a dump line parser.
struct Used {
    uint32_t kind;
    uint64_t start;   // sectors
    uint64_t length;  // sectors
    // Lets whole vectors be compared with EXPECT_EQ.
    bool operator==(const Used&) const = default;
};

std::vector<Used> used_of(const disk_partition& head) {
    std::vector<Used> used;
    for (const partition* p = head.sentinel.next; p != &head.sentinel; p = p->next) {
        if (p->par_info.kind != QV_PART_UNALLOCATED) {
            // Turns bytes into 512-byte sectors, the unit the partitioning tools print.
            used.push_back({p->par_info.kind, p->par_info.start / 512, p->par_info.length / 512});
        }
    }
    return used;
}

// GoogleTest builds a new fixture object for every test, so each test has its own scratch folder
// member for images and layout files.
class ImageTest : public ::testing::Test {
protected:
    testing_support::ScratchDir tools_dir_;
};

}  // namespace

TEST_F(ImageTest, SfdiskMbrWithLogicalPartitions) {
    std::string sfdisk = find_tool("sfdisk");
    if (sfdisk.empty()) GTEST_SKIP() << "sfdisk (Debian package fdisk) is not installed";
    auto path = sparse_file(tools_dir_, "mbr.img", 64 * ptable_test::kMiB);
    // Named lines fix the partition numbers: 5 and 6 are logical.
    std::ofstream(tools_dir_.file("layout")) << "label: dos\n"
                                                "mbr.img1 : start=2048, size=16384, type=c\n"
                                                "mbr.img2 : start=20480, size=90112, type=5\n"
                                                "mbr.img5 : size=20480, type=83\n"
                                                "mbr.img6 : size=20480, type=7\n";
    std::string out;
    // The temporary stream above is destroyed at the end of its statement, so the layout is
    // flushed and closed before sfdisk reads it.
    ASSERT_EQ(run(sfdisk + " -q " + path.string() + " < " + tools_dir_.file("layout").string(), &out), 0) << out;
    ASSERT_EQ(run(sfdisk + " -d " + path.string(), &out), 0) << out;

    // The tool's own dump is the ground truth: "... : start= N, size= M, type=T".
    std::vector<Used> truth;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        unsigned long long start = 0, size = 0;
        char type[8] = {};
        auto colon = line.find(" : ");
        // Only lines with all three fields are partitions; the header lines of the dump are
        // skipped here.
        if (colon == std::string::npos ||
            std::sscanf(line.c_str() + colon, " : start= %llu, size= %llu, type=%7[0-9a-f]", &start, &size, type) !=
                3) {
            continue;
        }
        unsigned long t = std::strtoul(type, nullptr, 16);
        // The type tells the container, but a logical partition can have the same type as a
        // primary one, so those two are recognised by the names given in the layout.
        uint32_t kind = t == 5 ? QV_PART_CONTAINER
                        : (line.find("img5") != std::string::npos || line.find("img6") != std::string::npos)
                            ? QV_PART_LOGICAL
                            : QV_PART_ORDINARY;
        truth.push_back({kind, start, size});
    }
    // Also guards the uses of truth[2] and truth[3] below.
    ASSERT_EQ(truth.size(), 4u) << out;

    std::vector<std::byte> image = load(path);
    MemoryDevice device(image);
    RecordingCheckers checkers;
    checkers.add(1, 2, 0x83, 1);  // declines
    checkers.add(2, 2, 0, 0);     // claims everything else
    checkers.add(3, 2, 0, 0);     // never reached
    Head head;
    // Index 1 also shows that the GPT checker declined this disk first.
    ASSERT_EQ(check_in_order(&head.head), 1);  // the MBR checker
    expect_well_formed(head.head);
    EXPECT_EQ(used_of(head.head), truth);
    std::vector<std::string> list = describe(head.head);
    // One primary, one container, two logicals and the free tail make five; gaps may add more. The
    // container ends at 20480 + 90112 = 110592, and 64 MiB is 131072 sectors, so the tail is 20480
    // sectors long.
    ASSERT_GE(list.size(), 5u);
    EXPECT_EQ(list.back(), "4 " + std::to_string(110592ull * 512) + "+" + std::to_string((131072ull - 110592) * 512) +
                               " Unallocated");

    // 0x83 goes to its own column only; 0x0C and 0x07 fall back to column 0,
    // where the first checker claims them.
    std::vector<std::string> offers;
    for (const auto& offer : RecordingCheckers::offers()) {
        offers.push_back(std::to_string(offer.checker) + ":" + std::to_string(offer.words[0]) + "@" +
                         std::to_string(offer.start_sector) + "+" + std::to_string(offer.sector_count));
        EXPECT_EQ(offer.par_start, offer.start_sector * 512);
    }
    // The layout gives no start for the logicals, so sfdisk chose them and the dump supplies them
    // here. Types appear in decimal: 12 is 0x0C and 131 is 0x83. The container itself is offered
    // to no checker.
    EXPECT_EQ(offers, (std::vector<std::string>{"2:12@2048+16384", "1:131@" + std::to_string(truth[2].start) + "+20480",
                                                "2:7@" + std::to_string(truth[3].start) + "+20480"}));
    EXPECT_TRUE(device.log().find("ptable") == std::string::npos) << device.log();
}

TEST_F(ImageTest, SfdiskEbrLoopIsLoggedAndCut) {
    std::string sfdisk = find_tool("sfdisk");
    if (sfdisk.empty()) GTEST_SKIP() << "sfdisk (Debian package fdisk) is not installed";
    auto path = sparse_file(tools_dir_, "loop.img", 32 * ptable_test::kMiB);
    std::ofstream(tools_dir_.file("layout"))
        << "label: dos\nstart=2048, type=5\nsize=4096, type=83\nsize=4096, type=83\n";
    std::string out;
    ASSERT_EQ(run(sfdisk + " -q " + path.string() + " < " + tools_dir_.file("layout").string(), &out), 0) << out;
    std::vector<std::byte> image = load(path);
    // The second EBR's link (entry 2) is pointed back at the first EBR.
    uint64_t first_ebr = 2048 * 512;
    // 0x1CE is the second table entry and its start field is at byte 8, counted in sectors from
    // the start of the extended partition. Two bytes are enough, because the 32 MiB disk has only
    // 65536 sectors.
    uint64_t second_ebr = first_ebr + 512 * (std::to_integer<uint64_t>(image[first_ebr + 0x1CE + 8]) |
                                             std::to_integer<uint64_t>(image[first_ebr + 0x1CE + 9]) << 8);
    ASSERT_GT(second_ebr, first_ebr);
    // Type 5 with relative start 0 points at sector 2048, the first EBR. The length is made
    // non-zero so that the link doesn't look like an empty entry.
    image[second_ebr + 0x1CE + 4] = std::byte{0x05};
    for (int i = 8; i < 12; ++i) image[second_ebr + 0x1CE + i] = std::byte{0};
    image[second_ebr + 0x1CE + 12] = std::byte{1};

    MemoryDevice device(image);
    Head head;
    ASSERT_EQ(check_in_order(&head.head), 1);
    expect_well_formed(head.head);
    size_t logicals = 0;
    for (const Used& u : used_of(head.head)) logicals += u.kind == QV_PART_LOGICAL;
    // Both logicals were read before the chain came back to its start, so cutting the loop must
    // not lose either.
    EXPECT_EQ(logicals, 2u);
    std::string log = device.log();
    EXPECT_NE(
        log.find(
            "MODE :ptable FUNC :mbr_partition_check() TYPE:17 PAR :0 device 0: EBR chain loops back to sector 2048"),
        std::string::npos)
        << log;
}

TEST_F(ImageTest, SgdiskGptAndItsBackup) {
    std::string sgdisk = find_tool("sgdisk");
    if (sgdisk.empty()) GTEST_SKIP() << "sgdisk (Debian package gdisk) is not installed";
    auto path = sparse_file(tools_dir_, "gpt.img", 64 * ptable_test::kMiB);
    std::string out;
    ASSERT_EQ(run(sgdisk +
                      " -n 1:2048:+4M -t 1:ef00 -c 1:EFI -n 2:0:+8M -t 2:0700 -c 2:Data -n 3:0:+4M -t 3:8300 -c "
                      "3:Linux " +
                      path.string(),
                  &out),
              0)
        << out;
    ASSERT_EQ(run(sgdisk + " -p " + path.string(), &out), 0) << out;
    std::vector<Used> truth;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        unsigned number = 0;
        unsigned long long first = 0, last = 0;
        // Partition rows are the ones that begin with three numbers. The last sector is inclusive,
        // hence the + 1 in the length.
        if (std::sscanf(line.c_str(), " %u %llu %llu", &number, &first, &last) == 3) {
            truth.push_back({QV_PART_ORDINARY, first, last - first + 1});
        }
    }
    ASSERT_EQ(truth.size(), 3u) << out;

    std::vector<std::byte> image = load(path);
    // The intact pass has to come first, since the damage is done to `image` itself and stays.
    for (bool damage_primary : {false, true}) {
        SCOPED_TRACE(damage_primary ? "primary header CRC broken" : "intact");
        // Byte 16 of the header at LBA 1 starts its CRC field; the XOR is certain to change the
        // byte, whatever sgdisk wrote there.
        if (damage_primary) image[512 + 16] ^= std::byte{0xFF};
        MemoryDevice device(image);
        RecordingCheckers checkers;
        checkers.add(1, 0, 0, 0);
        Head head;
        ASSERT_EQ(check_in_order(&head.head), 0);  // the GPT checker
        expect_well_formed(head.head);
        // The same list is required in both passes, so the backup must lead to exactly what the
        // primary did.
        EXPECT_EQ(used_of(head.head), truth);
        std::vector<std::string> list = describe(head.head);
        ASSERT_GE(list.size(), 3u);
        EXPECT_NE(list[0].find("GPT EFI system|EFI"), std::string::npos) << list[0];
        EXPECT_NE(list[1].find("GPT Microsoft basic data|Data"), std::string::npos) << list[1];
        EXPECT_NE(list[2].find("GPT Linux filesystem|Linux"), std::string::npos) << list[2];
        ASSERT_EQ(RecordingCheckers::offers().size(), 3u);
        // The first four bytes of the EFI system type GUID, read as a little-endian number.
        EXPECT_EQ(RecordingCheckers::offers()[0].words[0], 0xC12A7328u);
        std::string log = device.log();
        bool used_backup = log.find(
                               "FUNC :gpt_partition_check() TYPE:17 PAR :0 device 0: primary GPT damaged; using the "
                               "backup header at LBA " +
                               std::to_string(image.size() / 512 - 1)) != std::string::npos;
        // Checks both directions: the backup note must appear after the damage and must be absent
        // on the intact disk. On this 64 MiB image the backup is at LBA 131071.
        EXPECT_EQ(used_backup, damage_primary) << log;
    }
}

TEST_F(ImageTest, FatVolumeWithoutTableIsTheWholeDisk) {
    std::string mkfs = find_tool("mkfs.fat");
    if (mkfs.empty()) GTEST_SKIP() << "mkfs.fat (Debian package dosfstools) is not installed";
    std::filesystem::path path = tools_dir_.file("fat.img");
    std::string out;
    // With -C the tool creates the file itself, sized in KiB: 16384 makes 16 MiB.
    ASSERT_EQ(run(mkfs + " -C -F 16 " + path.string() + " 16384", &out), 0) << out;
    std::vector<std::byte> image = load(path);
    // Confirms what makes this case hard: a FAT boot sector carries the same signature byte as an
    // MBR, so the signature alone must not make the MBR checker claim the disk.
    ASSERT_EQ(std::to_integer<int>(image[510]), 0x55);

    MemoryDevice device(image);
    RecordingCheckers checkers;
    checkers.add(1, 2, 0, 0);
    Head head;
    // Index 3 means that the three table checkers before it all returned 0.
    ASSERT_EQ(check_in_order(&head.head), 3);  // the whole-disk checker
    expect_well_formed(head.head);
    EXPECT_EQ(describe(head.head), (std::vector<std::string>{"1 0+" + std::to_string(image.size()) + " Whole disk"}));
    ASSERT_EQ(RecordingCheckers::offers().size(), 1u);
    EXPECT_EQ(RecordingCheckers::offers()[0].sector_count, image.size() / 512);
}

TEST_F(ImageTest, UnreadableDevices) {
    std::vector<std::byte> image;
    {
        MemoryDevice device(image);
        device.record().size = 1 << 20;  // claims a MiB, delivers nothing
        Head head;
        // An unreadable first sector makes the GPT checker decline, not fail, so later checkers
        // still get their turn. The short read and its consequence are logged as two separate
        // records.
        EXPECT_EQ(gpt_partition_check(&head.head, 0), 0);
        std::string log = device.log();
        EXPECT_NE(
            log.find("MODE :ptable FUNC :gpt_partition_check() TYPE:6 PAR :0 device 0: reading 512 bytes at offset "
                     "0 delivered only 0"),
            std::string::npos)
            << log;
        EXPECT_NE(
            log.find("MODE :ptable FUNC :gpt_partition_check() TYPE:17 PAR :0 device 0: sector 0 could not be read"),
            std::string::npos)
            << log;
    }
    {
        MemoryDevice device(image);
        // Empties the slot of device 0 while the MemoryDevice lives on, so its log can still be
        // read.
        qv_get_gold_dev()[0] = nullptr;
        Head head;
        EXPECT_LT(mbr_partition_check(&head.head, 0), 0);
        EXPECT_LT(apm_partition_check(&head.head, 40), 0);
        // Slot 0 is still null here, yet the log must name the missing list as the reason.
        EXPECT_LT(whole_disk_partition_check(nullptr, 0), 0);
        std::string log = device.log();
        for (const char* expected : {
                 "MODE :ptable FUNC :mbr_partition_check() TYPE:10 PAR :0 device 0 is not attached",
                 "MODE :ptable FUNC :apm_partition_check() TYPE:14 PAR :0 device 40 does not exist",
                 "MODE :ptable FUNC :whole_disk_partition_check() TYPE:10 PAR :0 device 0: no partition list given",
             }) {
            EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
        }
    }
}
