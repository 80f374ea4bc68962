// The carving plug-in's partition check: it claims any partition on a
// known device as a raw volume, and refuses what it cannot describe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "memory_device.h"
#include "rawcarve.h"

using testing_support::MemoryDevice;

namespace {

// Describes a partition as one extent, counted in sectors of the device, so the same numbers give
// different byte positions at 512 and 4096 bytes per sector.
qv_check_work work_for(uint8_t dev, uint64_t start_sector, uint64_t sector_count) {
    qv_check_work work = {};
    work.count = 1;
    work.extents[0].dev = dev;
    work.extents[0].start_sector = start_sector;
    work.extents[0].sector_count = sector_count;
    return work;
}

// A mounted volume over one extent, linked into the hub's volume list
// while the object lives.
class MountedVolume {
public:
    // Start and length are in bytes here, unlike the sector counts of work_for. The list is
    // circular: linking in front of the head puts the volume at the tail, and needs a head whose
    // prev is already set.
    MountedVolume(uint32_t disk, int64_t start, int64_t length, const char* name) {
        // One block holds the volume and its single trailing extent. Zeroed memory also ends the
        // name, since strncpy may copy up to the last byte but one without a terminator.
        volume_ = static_cast<volume_info*>(std::calloc(1, sizeof(volume_info) + sizeof(qv_disk_extent)));
        std::strncpy(volume_->mount.name, name, sizeof volume_->mount.name - 1);
        volume_->mount.handle = 7;
        volume_->extent_count = 1;
        volume_->extents[0] = {disk, 0, start, length};
        volume_info* head = qv_get_volumeinfo();
        volume_->next = head;
        volume_->prev = head->prev;
        head->prev->next = volume_;
        head->prev = volume_;
    }
    // Unlinks before freeing, so the hub's list never points to released memory.
    ~MountedVolume() {
        volume_->prev->next = volume_->next;
        volume_->next->prev = volume_->prev;
        std::free(volume_);
    }
    // A copy would unlink and free the same volume a second time.
    MountedVolume(const MountedVolume&) = delete;
    MountedVolume& operator=(const MountedVolume&) = delete;

private:
    volume_info* volume_;
};

}  // namespace

TEST(RawCheck, TablesOfTheCarvingPlugin) {
    filesys* table = qv_init_raw(nullptr);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->type, static_cast<uintptr_t>(QV_FS_RAW));
    EXPECT_EQ(table->check, nullptr);
    EXPECT_NE(table->mount, nullptr);
    EXPECT_NE(table->release, nullptr);
    qv_method_table* methods = raw_recovery_scheme(nullptr);
    ASSERT_NE(methods, nullptr);
    // The carving plug-in offers the deep scan and the restore of a saved scan.
    for (size_t m = 0; m < std::size(methods->method); ++m) {
        // Compares two truth values, so a slot filled unexpectedly fails just as an empty one of
        // the two expected slots does.
        EXPECT_EQ(methods->method[m] != nullptr, m == QV_METHOD_DEEP_SCAN || m == QV_METHOD_RESTORE) << m;
    }
}

TEST(RawCheck, ClaimsAnyPartitionAsRawVolume) {
    struct Case {
        uint32_t sector_size;
        uint8_t unit_shift;
    };
    // The expected shift is the base-two logarithm of the sector size: 1 << 9 is 512 and 1 << 12
    // is 4096.
    for (Case c : {Case{512, 9}, Case{4096, 12}}) {
        SCOPED_TRACE(c.sector_size);
        std::vector<std::byte> image(64 * c.sector_size);  // unformatted: all zero
        MemoryDevice device(image, c.sector_size);
        // Sectors 8 to 47 of 64. With 512-byte sectors the partition starts at byte 4096 and is
        // 20480 bytes long; with 4096-byte sectors it is 32768 and 163840.
        qv_check_work work = work_for(0, 8, 40);
        par_info par = {};
        par.kind = QV_PART_ORDINARY;

        ASSERT_EQ(raw_file_system_check(&work, &par), 0);
        ASSERT_NE(par.par_volume, nullptr);
        const par_volume& volume = *par.par_volume;
        EXPECT_EQ(par.dev, 0);
        EXPECT_EQ(par.kind, static_cast<uint32_t>(QV_PART_ORDINARY));
        EXPECT_EQ(par.start, 8ull * c.sector_size);
        EXPECT_EQ(par.length, 40ull * c.sector_size);
        EXPECT_EQ(volume.valid, 1);
        EXPECT_EQ(volume.file_system, static_cast<uint32_t>(QV_FS_RAW));
        EXPECT_EQ(volume.unit_shift, c.unit_shift);
        EXPECT_EQ(volume.total_size, par.length);
        EXPECT_EQ(volume.free_bytes, 0u);
        EXPECT_EQ(volume.data_offset, 0u);
        EXPECT_EQ(volume.mount.handle, QV_INVALID_HANDLE);  // not mounted
        // The check allocates the volume and leaves it to the caller, who releases it with
        // qv_free.
        qv_free(par.par_volume);
    }
}

TEST(RawCheck, CopiesTheMountedVolumeOfThePartition) {
    std::vector<std::byte> image(64 * 512);
    MemoryDevice device(image);
    // Covers bytes 2048 to 6143, so it overlaps the partition without starting where it does.
    // Overlap alone must not be taken for a match.
    MountedVolume other(0, 2048, 4096, "/mnt/other");
    MountedVolume mounted(0, 4096, 8192, "/mnt/data");
    // Sector 8 and 16 sectors of 512 bytes are byte 4096 and length 8192, exactly the extent of
    // the second volume.
    qv_check_work work = work_for(0, 8, 16);
    par_info par = {};

    ASSERT_EQ(raw_file_system_check(&work, &par), 0);
    ASSERT_NE(par.par_volume, nullptr);
    EXPECT_STREQ(par.par_volume->mount.name, "/mnt/data");
    EXPECT_EQ(par.par_volume->mount.handle, 7);
    qv_free(par.par_volume);
}

TEST(RawCheck, RefusesWhatItCannotDescribe) {
    struct Case {
        const char* what;
        uint8_t dev;
        uint32_t sector_size;
        uint64_t start_sector;
        const char* logged;
    };
    // The last start is 2^56 - 1; times 512 it needs 65 bits. Some expected texts stop at a comma
    // because only the leading part of the message is compared.
    const Case cases[] = {
        {"device without a record", 3, 512, 8, "TYPE:10 PAR :2 device 3 is not attached"},
        {"device number out of range", 200, 512, 8, "TYPE:10 PAR :2 device 200 is not attached"},
        {"sector size not a power of two", 0, 520, 8, "TYPE:17 PAR :2 device 0: sector size 520, start sector 8,"},
        {"start beyond 64 bits of bytes", 0, 512, UINT64_MAX / 256,
         "TYPE:17 PAR :2 device 0: sector size 512, start sector 72057594037927935,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::byte> image(64 * 512);
        MemoryDevice device(image, c.sector_size);
        qv_check_work work = work_for(c.dev, c.start_sector, 16);
        par_info par = {};

        EXPECT_NE(raw_file_system_check(&work, &par), 0);
        // A refusal leaves the volume pointer null, so there is nothing to free on this path.
        EXPECT_EQ(par.par_volume, nullptr);
        EXPECT_NE(device.log().find(std::string("MODE :rawcarve FUNC :raw_file_system_check() ") + c.logged),
                  std::string::npos)
            << device.log();
    }
}
