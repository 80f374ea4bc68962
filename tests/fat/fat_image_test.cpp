// The FAT plug-in on images made with mkfs.fat and mtools: detection, the
// quick scan's tree, reading live and deleted files, and damaged volumes.
// The image stands behind device 0 in memory; the plug-in reads it only
// through the device layer.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "fat_volume.h"
#include "image_tools.h"
#include "plugin_volume.h"

using testing_support::load_image;
using testing_support::pattern;
using testing_support::ScratchDir;
using testing_support::sh;

namespace {

// The tests skip themselves when this is false, so a machine without the tools reports no
// failures.
bool tools_present() { return testing_support::have_tools({"mkfs.fat", "mcopy", "mdeltree", "mattrib", "sfdisk"}); }

const testing_support::VolumeCalls kFatCalls = [] {
    testing_support::VolumeCalls calls;
    calls.check = fat_file_system_check;
    calls.mount = fat::qv_fat_init;
    calls.get_init_data = qv_get_file_system_init_info;
    // The shared fixture passes untyped pointers; this adapter gives them back the types that the
    // plug-in's scan expects.
    calls.scan = [](void* inst, void* request) {
        return fat::qv_fat_scan_file_fast(static_cast<qv_file_system_init_info*>(inst),
                                          static_cast<scan_request*>(request));
    };
    calls.release = fat::qv_free_fatvol;
    // The look-ups below rely on this marking: they find deleted entries by a path ending in "
    // (deleted)".
    calls.mark_deleted = true;
    calls.scan_path = "/";
    return calls;
}();

// A partition claimed by the plug-in's check, mounted and scanned.
class Volume : public testing_support::PluginVolume {
public:
    // The start is a byte offset into the image; it is 0 for an image that holds nothing but the
    // volume.
    explicit Volume(std::vector<std::byte>& image, uint64_t start = 0) : PluginVolume(kFatCalls, image, start) {}
};

// Bytes 11 and 12 of the boot record hold the sector size, low byte first, and byte 13 the sectors
// per cluster. With 0x00, 0x02 and 4 this gives 512 * 4 = 2048.
uint32_t cluster_bytes_of(const std::vector<std::byte>& image) {
    return (std::to_integer<uint32_t>(image[11]) | std::to_integer<uint32_t>(image[12]) << 8) *
           std::to_integer<uint32_t>(image[13]);
}

struct FatKind {
    int bits;
    const char* mkfs;  // options and size in KiB
};

// The literal is split before "code" because a hex escape takes in all the hex digits that follow,
// and the c would become part of \xAF. The bytes are UTF-8, with letters outside ASCII to test the
// conversion of long names.
const char* kLongName =
    "R\xC3\xA9sum\xC3\xA9 \xC3\x9Cn\xC3\xAF"
    "code long name \xCE\xB1\xCE\xB2.txt";

class FatImages : public ::testing::TestWithParam<FatKind> {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so the bodies need no check of
        // their own.
        if (!tools_present()) GTEST_SKIP() << "mkfs.fat, mtools or sfdisk missing";
        image_ = dir_.file("fs.img").string();
        // The parameter names the image as plain fs.img while later commands use the full path in
        // image_, so the current folder must be that of dir_ here.
        sh(std::string("mkfs.fat -C -F ") + std::to_string(GetParam().bits) + " " + GetParam().mkfs + "");
    }
    // Returns the data so that a caller can keep it as the expected content. The target is quoted
    // because the long name contains spaces, and -m keeps the modification time.
    std::string put(const std::string& name, const std::string& data, const std::string& target) {
        const std::string path = dir_.file(name).string();
        testing_support::write_file(path, data);
        sh("mcopy -m -i " + image_ + " '" + path + "' '::" + target + "'");
        return data;
    }
    // mkfs.fat may choose the cluster size itself, so it is read from the finished image.
    uint32_t cluster() { return cluster_bytes_of(load_image(image_)); }

    ScratchDir dir_;
    std::string image_;
};

}  // namespace

TEST_P(FatImages, LiveTreeIsListedAndEveryFileReadsBackExactly) {
    const uint32_t c = cluster();
    std::map<std::string, std::string> files;
    files["readme.txt"] = put("readme.txt", pattern(100, 1), "/readme.txt");
    sh("touch -d '2019-03-04 05:06:08' " + dir_.file("dated.txt").string());
    // This copy does not go through put, which would write the file anew and lose the time set by
    // touch. FAT keeps seconds in steps of two, so the even 8 survives unchanged.
    sh("mcopy -m -i " + image_ + " " + dir_.file("dated.txt").string() + " ::/dated.txt");
    files["dated.txt"] = "";
    sh("mattrib -i " + image_ + " -a ::/readme.txt");  // attribute byte 0x00
    sh("mmd -i " + image_ + " ::/Documents ::/DCIM");
    files[std::string("Documents/") + kLongName] =
        put("long.txt", pattern(3000, 2), std::string("/Documents/") + kLongName);
    files["DCIM/IMG0001.JPG"] = put("img.jpg", pattern(5000, 3), "/DCIM/IMG0001.JPG");
    files["zero.bin"] = put("zero.bin", "", "/zero.bin");
    // A hole left by a deleted file makes the next larger file fragmented.
    files["a.bin"] = put("a.bin", pattern(2 * c, 4), "/a.bin");
    put("b.bin", pattern(2 * c, 5), "/b.bin");
    files["c.bin"] = put("c.bin", pattern(c, 6), "/c.bin");
    sh("mdel -i " + image_ + " ::/b.bin");
    // This needs seven clusters, and the hole left by b.bin has two, so a file that starts in the
    // hole must continue elsewhere.
    files["big.bin"] = put("big.bin", pattern(6 * c + 17, 7), "/big.bin");

    std::vector<std::byte> image = load_image(image_);
    Volume volume(image);
    ASSERT_TRUE(volume.claimed());
    EXPECT_EQ(volume.par().par_volume->file_system, static_cast<uint32_t>(GetParam().bits == 12   ? 2
                                                                          : GetParam().bits == 16 ? 3
                                                                                                  : 4));
    volume.scan();
    EXPECT_EQ(volume.finished(), 1);
    // Names sort by byte value, so capitals come first. No deleted b.bin is expected, as big.bin
    // was added later and can take over its freed folder slot.
    EXPECT_EQ(volume.listing(), std::string("DCIM/\nDCIM/IMG0001.JPG 5000\nDocuments/\nDocuments/") + kLongName +
                                    " 3000\na.bin " + std::to_string(2 * c) + "\nbig.bin " +
                                    std::to_string(6 * c + 17) + "\nc.bin " + std::to_string(c) +
                                    "\ndated.txt 0\nreadme.txt 100\nzero.bin 0\n");
    auto tree = volume.tree();
    for (const auto& [path, data] : files) {
        // This has to stop the test on failure: indexing the map with a missing path would insert
        // a null entry, which would then be read.
        ASSERT_TRUE(tree.count(path)) << path;
        EXPECT_EQ(volume.read(tree[path]), data) << path;
    }
    uint32_t runs = 0;
    volume.read(tree["big.bin"], &runs);
    // FAT32 is left out because it can store a hint where to look for free clusters, so the hole
    // need not be used there.
    if (GetParam().bits != 32) {
        EXPECT_GE(runs, 2u) << "big.bin should be fragmented";
    }
    qv_entry_time when = {};
    volume.inst()->time_function(tree["dated.txt"], &when);
    EXPECT_EQ(std::vector<int>({when.year, when.month, when.day, when.hour, when.minute, when.second}),
              std::vector<int>({2019, 3, 4, 5, 6, 8}));

    // Path look-up: whole names, case-insensitive, either separator.
    for (const std::string& path :
         std::vector<std::string>{"/dcim/img0001.jpg", "\\DCIM\\IMG0001.JPG", "DOCUMENTS/" + std::string(kLongName)}) {
        // The look-up returns an entry that the caller owns, hence the qv_free below. The first
        // two paths name the same file with different separators.
        qv_scan_file_info* found = qv_fat_get_fileinfo_from_filepath(volume.inst(), path.c_str());
        ASSERT_NE(found, nullptr) << path;
        EXPECT_EQ(found->size, path.find("DOCUMENTS") == 0 ? 3000u : 5000u);
        qv_free(found);
    }
    // These fail for different reasons: a mere beginning of a folder's name, a name that does not
    // exist, a file name without its extension, and a path that goes on below a file.
    for (const char* missing : {"/Doc/x", "/Docs", "/DCIM/IMG0001", "/readme.txt/x"}) {
        EXPECT_EQ(qv_fat_get_fileinfo_from_filepath(volume.inst(), missing), nullptr) << missing;
    }
}

TEST_P(FatImages, DeletedFilesAndFoldersComeBack) {
    sh("mmd -i " + image_ + " ::/Old");
    const std::string inside = put("inside.txt", pattern(1500, 8), "/Old/inside.txt");
    const std::string gone = put("gone.bin", pattern(3 * cluster() + 100, 9), "/gone.bin");
    const std::string small = put("small.txt", pattern(40, 10), "/small.txt");
    // The folder is deleted along with its file, so inside.txt can be reached only through a
    // folder that is itself deleted.
    sh("mdeltree -i " + image_ + " ::/Old");
    sh("mdel -i " + image_ + " ::/gone.bin ::/small.txt");

    std::vector<std::byte> image = load_image(image_);
    Volume volume(image);
    ASSERT_TRUE(volume.claimed());
    volume.scan();
    auto tree = volume.tree();
    // Deletion overwrites the first byte of a short name, so gone.bin comes back as _one.bin. Old
    // has mixed case and so a long name as well, whose letters survive.
    ASSERT_TRUE(tree.count("_one.bin (deleted)")) << volume.listing();
    ASSERT_TRUE(tree.count("_mall.txt (deleted)"));
    ASSERT_TRUE(tree.count("Old (deleted)"));
    ASSERT_TRUE(tree.count("Old/_nside.txt (deleted)"));
    for (const auto& [path, data] : {std::pair{"_one.bin (deleted)", gone}, std::pair{"_mall.txt (deleted)", small},
                                     std::pair{"Old/_nside.txt (deleted)", inside}}) {
        EXPECT_EQ(tree[path]->flags & QV_FLAG_WAR, 0) << path;
        // Deletion also clears the cluster chain. The four clusters of gone.bin can still be read
        // in full because they were allocated one after another on an almost empty volume.
        EXPECT_EQ(volume.read(tree[path]), data) << path;
    }
    EXPECT_NE(tree["_mall.txt (deleted)"]->flags & QV_FLAG_INTACT_HINT, 0);

    // With the deleted option only deleted entries and folders are added.
    Volume deleted_only(image);
    deleted_only.scan(QV_MODE_FILES | QV_MODE_FOLDERS | QV_MODE_DELETED);
    // Deleted files carry an entry type other than QV_ENTRY_FILE, so finding that type would mean
    // a live file had slipped in.
    for (const auto& [path, e] : deleted_only.tree()) {
        EXPECT_TRUE(e->type != QV_ENTRY_FILE) << path;
    }
}

TEST_P(FatImages, DeletedFileWhoseClustersWereReusedIsMarkedBroken) {
    // In a folder of its own, so the filler's entry does not take its slot.
    sh("mmd -i " + image_ + " ::/Keep");
    put("victim.txt", pattern(700, 11), "/Keep/victim.txt");
    sh("mdel -i " + image_ + " ::/Keep/victim.txt");
    // Fill every free cluster, so the victim's first cluster is reused.
    std::vector<std::byte> probe = load_image(image_);
    uint64_t free_bytes = 0;
    {
        Volume volume(probe);
        ASSERT_TRUE(volume.claimed());
        // The plug-in's own count of free bytes sets the size of the filler. If it were too low,
        // free clusters would remain; if too high, the copy would not fit.
        free_bytes = volume.par().par_volume->free_bytes;
    }
    put("filler.bin", std::string(free_bytes, 'f'), "/filler.bin");

    // The image is loaded again because probe was read before the filler was copied.
    std::vector<std::byte> image = load_image(image_);
    Volume volume(image);
    volume.scan();
    auto tree = volume.tree();
    ASSERT_TRUE(tree.count("Keep/_ictim.txt (deleted)"));
    qv_scan_file_info* victim = tree["Keep/_ictim.txt (deleted)"];
    EXPECT_NE(victim->flags & QV_FLAG_WAR, 0);
    EXPECT_EQ(victim->flags & QV_FLAG_INTACT_HINT, 0);
    // The victim's cluster now holds the filler's data, so nothing may be returned; text made of
    // the letter f would mean that foreign content had been passed off as the file.
    EXPECT_EQ(volume.read(victim), "");
    EXPECT_EQ(volume.par().par_volume->free_bytes, 0u);
}

// FAT32 needs at least 65525 clusters. 40960 KiB are 81920 sectors, which is enough at one sector
// per cluster even after the FATs are taken off, but would not be at two.
INSTANTIATE_TEST_SUITE_P(Types, FatImages,
                         ::testing::Values(FatKind{12, "fs.img 2048"}, FatKind{16, "fs.img 20480"},
                                           FatKind{32, "-s 1 fs.img 40960"}),
                         [](const auto& info) { return "FAT" + std::to_string(info.param.bits); });

namespace {

// Patches bytes of an image.
void poke(std::vector<std::byte>& image, uint64_t at, uint64_t value, int width) {
    // Bytes go in low byte first, as FAT stores its numbers: 0xFFF0 with width 2 writes F0, then
    // FF. A position past the end throws, so a wrong offset cannot write outside the image.
    for (int i = 0; i < width; ++i) image.at(at + i) = std::byte(static_cast<uint8_t>(value >> (8 * i)));
}

// Members are initialised in the order declared, so dir must stay ahead of image, which takes its
// path from it. The three copies of f.txt share one content, kept in data.
struct Fat16Fixture {
    ScratchDir dir;
    std::string image = dir.file("fs.img").string();
    std::string data = pattern(3000, 12);
    Fat16Fixture() {
        sh("mkfs.fat -C -F 16 " + image + " 20480");
        testing_support::write_file(dir.file("f.txt"), data);
        sh("mmd -i " + image + " ::/Loop ::/Loop/Inner ::/DCIM");
        sh("mcopy -i " + image + " " + dir.file("f.txt").string() + " ::/Loop/Inner/f.txt");
        sh("mcopy -i " + image + " " + dir.file("f.txt").string() + " ::/DCIM/f.txt");
        sh("mcopy -i " + image + " " + dir.file("f.txt").string() + " ::/top.txt");
    }
};

uint32_t cluster_of(std::vector<std::byte>& image, const char* path) {
    Volume volume(image);
    qv_scan_file_info* e = qv_fat_get_fileinfo_from_filepath(volume.inst(), path);
    // The entry's id serves as its first cluster. 0 can stand for "not found" because cluster
    // numbers start at 2. No scan is needed: the look-up works on a volume that is just mounted.
    const uint32_t cluster = e != nullptr ? static_cast<uint32_t>(e->file_id) : 0;
    qv_free(e);
    return cluster;
}

}  // namespace

TEST(FatDamage, VolumeInsideAnMbrIsFoundAtItsOffset) {
    if (!tools_present()) GTEST_SKIP() << "mkfs.fat, mtools or sfdisk missing";
    Fat16Fixture fs;
    const std::string disk = fs.dir.file("disk.img").string();
    // The partition starts at sector 2048, and 2048 * 512 = 1048576 bytes, which is the 1 MiB that
    // dd skips and the 1 << 20 given to Volume. All three must agree. The 22 MiB disk leaves room
    // for the 20 MiB image behind that gap.
    sh("truncate -s 22M " + disk + " && echo 'start=2048, type=6' | sfdisk " + disk);
    sh("dd if=" + fs.image + " of=" + disk + " bs=1M seek=1 conv=notrunc");
    std::vector<std::byte> image = load_image(disk);
    Volume volume(image, 1 << 20);
    ASSERT_TRUE(volume.claimed());
    EXPECT_EQ(volume.par().start, 1u << 20);
    volume.scan();
    auto tree = volume.tree();
    ASSERT_TRUE(tree.count("Loop/Inner/f.txt"));
    EXPECT_EQ(volume.read(tree["Loop/Inner/f.txt"]), fs.data);
}

// A boot sector that reads once and then no more must not be claimed: the
// partition is left as the partition table described it, for the carver.
TEST(FatDamage, VolumeThatCannotBeReadAgainIsNotClaimed) {
    if (!tools_present()) GTEST_SKIP() << "mkfs.fat, mtools or sfdisk missing";
    Fat16Fixture fs;
    std::vector<std::byte> image = load_image(fs.image);
    testing_support::MemoryDevice device(image);
    qv_check_work work = {};
    work.count = 1;
    // The check is called directly here, without Volume, so the extent has to be filled in by
    // hand, in 512-byte sectors: 20480 KiB give 40960.
    work.extents[0].sector_count = image.size() / 512;
    par_info par = {};
    par.start = 12345;  // what the partition table module filled in
    // Set right before the check, so that the one read that still succeeds is spent inside it.
    testing_support::MemoryDevice::fail_reads_after(1);
    EXPECT_EQ(fat_file_system_check(&work, &par), QV_CHECK_NOT_CLAIMED);
    // The start must be untouched, so the check may not write to par before it knows that the
    // volume can be read.
    EXPECT_EQ(par.start, 12345u);
    EXPECT_EQ(par.par_volume, nullptr);
    EXPECT_NE(device.log().find("cannot be read again; not claimed"), std::string::npos) << device.log();
}

TEST(FatDamage, LoopingAndStrayChainsEndWithAPartialTree) {
    if (!tools_present()) GTEST_SKIP() << "mkfs.fat, mtools or sfdisk missing";
    Fat16Fixture fs;
    std::vector<std::byte> image = load_image(fs.image);
    // The cluster numbers are looked up before any damage is done, while the paths still lead to
    // the right folders.
    const uint32_t loop = cluster_of(image, "/Loop");
    const uint32_t inner = cluster_of(image, "/Loop/Inner");
    const uint32_t dcim = cluster_of(image, "/DCIM");
    ASSERT_TRUE(loop != 0 && inner != 0 && dcim != 0);
    // The layout is worked out from the boot record: byte 14 counts the reserved sectors, bytes 22
    // and 23 the sectors of one FAT, and bytes 17 and 18 the root folder's entries of 32 bytes.
    // The data area follows the reserved sectors, both FATs and the root folder.
    const uint32_t reserved = std::to_integer<uint32_t>(image[14]) * 512;
    const uint32_t fat_bytes = (std::to_integer<uint32_t>(image[22]) | std::to_integer<uint32_t>(image[23]) << 8) * 512;
    const uint32_t root_bytes = (std::to_integer<uint32_t>(image[17]) | std::to_integer<uint32_t>(image[18]) << 8) * 32;
    const uint64_t data = reserved + 2ull * fat_bytes + root_bytes;
    const uint32_t c = cluster_bytes_of(image);
    // Inner's entry in Loop now names Loop itself (a folder cycle); Loop's
    // FAT entry points to itself; DCIM's chain leaves the volume.
    const uint64_t loop_at = data + uint64_t{loop - 2} * c;
    for (uint64_t at = loop_at; at < loop_at + c; at += 32) {
        // A folder entry begins with its name, padded with spaces to 11 bytes, and holds its first
        // cluster at offset 26.
        if (std::memcmp(&image[at], "INNER      ", 11) == 0) poke(image, at + 26, loop, 2);
    }
    // Both copies are changed alike, so that the damage lies in the chains and not in a difference
    // between the FATs. An entry takes two bytes in FAT16, hence the factor 2.
    for (uint64_t copy = 0; copy < 2; ++copy) {
        poke(image, reserved + copy * fat_bytes + loop * 2, loop, 2);
        // 0xFFF0 is neither a cluster of this volume nor an end mark, as those begin at 0xFFF8.
        poke(image, reserved + copy * fat_bytes + dcim * 2, 0xFFF0, 2);
    }
    Volume volume(image);
    ASSERT_TRUE(volume.claimed());
    volume.scan();
    EXPECT_EQ(volume.finished(), 1);
    auto tree = volume.tree();
    EXPECT_TRUE(tree.count("Loop/Inner"));
    // Inner is listed but not entered, since its cluster is that of Loop, which is already being
    // read; entering it would list Inner again below itself.
    EXPECT_FALSE(tree.count("Loop/Inner/Inner"));
    // DCIM's first cluster is read before its chain goes astray, so the file listed there is kept.
    EXPECT_TRUE(tree.count("DCIM/f.txt"));
    EXPECT_NE(tree["Loop/Inner"]->flags & QV_FLAG_NOT_INDEXED, 0);
    const std::string log = volume.log();
    EXPECT_NE(log.find("loops back"), std::string::npos) << log;
    EXPECT_NE(log.find("not a cluster of the volume"), std::string::npos) << log;
}

TEST(FatDamage, TruncatedImagesAbsurdBootRecordsAndDifferingFats) {
    if (!tools_present()) GTEST_SKIP() << "mkfs.fat, mtools or sfdisk missing";
    Fat16Fixture fs;
    std::vector<std::byte> image = load_image(fs.image);
    {
        // The boot record, both FATs and the root folder lie at the front, so a third of the image
        // still holds the entry of top.txt.
        std::vector<std::byte> truncated(image.begin(), image.begin() + image.size() / 3);
        Volume volume(truncated);
        ASSERT_TRUE(volume.claimed());
        volume.scan();
        EXPECT_EQ(volume.finished(), 1);
        EXPECT_TRUE(volume.tree().count("top.txt"));
        EXPECT_NE(volume.log().find("treated as lost"), std::string::npos);
    }
    // One byte is broken at a time: no sectors per cluster, seven FATs, a sector size of 0 because
    // its high byte is cleared, and a damaged signature at the sector's end.
    for (const auto& [at, value] : {std::pair{13, 0}, std::pair{16, 7}, std::pair{12, 0}, std::pair{510, 0}}) {
        std::vector<std::byte> broken = image;
        poke(broken, at, value, 1);
        Volume volume(broken);
        EXPECT_FALSE(volume.claimed()) << "byte " << at;
    }
    {
        std::vector<std::byte> differing = image;
        const uint32_t reserved = std::to_integer<uint32_t>(image[14]) * 512;
        const uint32_t fat_bytes =
            (std::to_integer<uint32_t>(image[22]) | std::to_integer<uint32_t>(image[23]) << 8) * 512;
        // The change goes into the second FAT alone, so the copies disagree while the first stays
        // intact; the volume must still be claimed.
        poke(differing, reserved + fat_bytes + 100, 0x5A, 1);
        Volume volume(differing);
        EXPECT_TRUE(volume.claimed());
        // The record that tells of the differing copies, read whole.
        const std::string log = volume.log();
        const size_t at = log.find("the two FAT copies differ");
        ASSERT_NE(at, std::string::npos) << log;
        // Log records have a fixed length, so rounding the position down to a multiple of it gives
        // the record's start: a match 40 bytes into the third record leads back to twice the
        // record size.
        const std::string record = log.substr(at - at % QV_LOG_RECORD_SIZE, QV_LOG_RECORD_SIZE);
        EXPECT_NE(record.find(" MODE :fatvol FUNC :check_fat_volume() TYPE:20 PAR :4 "), std::string::npos) << record;
    }
}
