// Recognising a FAT partition: the boot-sector test with its diagnostic
// lines, the comparison of the two FAT copies, and the partition check the
// partition-table modules call.
#include <array>
#include <atomic>
#include <cinttypes>
#include <cstring>

#include "bitmap_oper.h"
#include "devio.h"
#include "fat_volume.h"

namespace fat {
namespace {

// Recognises FAT volumes on attached devices and claims them for the partition check. A probe
// reads the boot sector, has it tested, logs the findings and compares the two FAT copies, where a
// difference is only logged. The check passes that probe to the extent search, reads the winning
// boot sector once more and then fills in the partition and volume records. Every refusal comes
// before the partition record is written, so an unclaimed partition is left as it was. Free space
// is asked of the system first and counted from the volume's bitmap only if that fails.
constexpr uint32_t kCompareSectors = 1000;
// Sectors per comparison read: the 1000 sectors above take 62 full pieces and a last one of 8.
constexpr uint32_t kComparePiece = 16;

// Gives null if any link on the way to a usable dev_read is missing, so callers have a single test
// to make.
dev_oper_table* device_operations() {
    sys_interface** si = qv_get_gold_sys_interface();
    dev_oper_table* oper = si != nullptr && *si != nullptr ? (*si)->dev_oper : nullptr;
    return oper != nullptr && oper->dev_read != nullptr ? oper : nullptr;
}

// Reads the boot record with the device's fill-cache flag set: the
// metadata near it will be read again soon.
bool read_boot(qv_dev_info* record, dev_oper_table* oper, uint64_t offset, std::array<std::byte, kBootBytes>& boot,
               uint32_t& got) {
    // A short read leaves zeros behind the bytes it got, not leftovers from the stack.
    boot.fill(std::byte{0});
    // The flags belong to the shared device record, so each change is one atomic operation that
    // leaves the other bits alone.
    std::atomic_ref<uint16_t> flags(record->flags);
    flags.fetch_or(QV_DEV_FILL_ON_READ);
    flags.fetch_and(static_cast<uint16_t>(~QV_DEV_CACHE_KEEP));
    got = oper->dev_read(record, boot.data(), kBootBytes, offset);
    // Cleared before the result is looked at, so that a failed read does not leave the flag set
    // for later reads of the device.
    flags.fetch_and(static_cast<uint16_t>(~QV_DEV_FILL_ON_READ));
    // The 512 bytes of the boot sector are enough; the second half of the buffer may be missing.
    return got >= 512;
}

// 1 when FAT1 and FAT2 agree over their first kCompareSectors sectors.
int compare_fat_copies(qv_dev_info* record, uint64_t partition_offset, const Geometry& g) {
    dev_oper_table* oper = device_operations();
    if (oper == nullptr) return 0;
    const uint64_t bps = g.bytes_per_sector;
    const uint64_t fat_sectors = g.fat_bytes / bps;
    const uint64_t fat1 = partition_offset + g.reserved_bytes;
    const uint64_t fat2 = fat1 + g.fat_bytes;
    // Sized for a full piece, so the same two buffers serve every round, including a shorter last
    // one.
    std::vector<std::byte> a(kComparePiece * bps), b(kComparePiece * bps);
    const uint64_t sectors = std::min<uint64_t>(fat_sectors, kCompareSectors);
    for (uint64_t done = 0; done < sectors;) {
        const auto count = static_cast<uint32_t>(std::min<uint64_t>(kComparePiece, sectors - done));
        const auto bytes = static_cast<uint32_t>(count * bps);
        if (oper->dev_read(record, a.data(), bytes, fat1 + done * bps) != bytes) {
            QV_LOG(QV_LOG_READ, 4, kModule,
                   "%s: the first FAT copy cannot be read at byte %" PRIu64 "; copies not compared", record->name,
                   fat1 + done * bps);
            return 0;
        }
        if (oper->dev_read(record, b.data(), bytes, fat2 + done * bps) != bytes) {
            QV_LOG(QV_LOG_READ, 4, kModule,
                   "%s: the second FAT copy cannot be read at byte %" PRIu64 "; copies not compared", record->name,
                   fat2 + done * bps);
            return 0;
        }
        // The first difference settles the answer. The return value 0 covers both a mismatch and a
        // failed read, which is why the caller's message names both.
        if (std::memcmp(a.data(), b.data(), bytes) != 0) return 0;
        done += count;
    }
    return 1;
}

// Tests a boot buffer read from `record` at `offset`, logging each finding.
int check_fat_volume(qv_dev_info* record, std::span<const std::byte> boot, uint64_t offset, uint32_t* type) {
    const TestResult test = test_boot_sector(boot, record->sector_size);
    for (const Finding& finding : test.findings) {
        QV_LOG(QV_LOG_BAD_SELECTOR, 4, kModule, "%s, FAT boot sector at byte %" PRIu64 ": %s%s", record->name, offset,
               finding.text.c_str(), finding.rejects ? " (not taken as a FAT volume)" : "");
    }
    if (!test.accepted) return 0;
    // A volume with one FAT has nothing to compare. Whatever the answer here, the volume is still
    // accepted.
    if (test.geometry.fat_count == 2 && compare_fat_copies(record, offset, test.geometry) == 0) {
        QV_LOG(QV_LOG_BAD_SELECTOR, 4, kModule,
               "%s, FAT volume at byte %" PRIu64 ": the two FAT copies differ (or could not be compared)", record->name,
               offset);
    }
    if (type != nullptr) *type = test.geometry.type;
    return 1;
}

}  // namespace

int probe_fat_volume(uint8_t dev, uint64_t offset, uint32_t* type) {
    // Must precede the array access below, where `dev` is the index.
    if (dev >= QV_MAX_DEVICES) {
        QV_LOG(QV_LOG_DEVICE_LIMIT, 1, kModule, "device %d does not exist: devices are numbered 0 to 31", dev);
        return 0;
    }
    qv_dev_info** devices = qv_get_gold_dev();
    qv_dev_info* record = devices != nullptr ? devices[dev] : nullptr;
    if (record == nullptr) {
        QV_LOG(QV_LOG_MISSING, 2, kModule, "device %d is not attached: not checked for FAT", dev);
        return 0;
    }
    dev_oper_table* oper = device_operations();
    if (oper == nullptr) {
        QV_LOG(QV_LOG_MISSING, 2, kModule, "device %d not checked for FAT: the device layer is not installed", dev);
        return 0;
    }
    std::array<std::byte, kBootBytes> boot;
    uint32_t got = 0;
    if (!read_boot(record, oper, offset, boot, got)) return 0;
    // The span covers only the bytes read, so the test never takes the zero filling for disk
    // content.
    return check_fat_volume(record, std::span<const std::byte>(boot.data(), got), offset, type);
}

}  // namespace fat

using namespace fat;

int fat_file_system_check(qv_check_work* work, par_info* par) {
    QvGuard guard("fat_file_system_check");
    if (work == nullptr || par == nullptr) return QV_CHECK_NOT_CLAIMED;
    uint32_t type = 0;
    uint64_t start = 0, length = 0;
    // The probe is handed over as a callback; it supplies the type, while the search delivers the
    // start and length of the extent it picked.
    const qv_check_extent* winner = first_volume_extent(work, probe_fat_volume, &type, &start, &length, kModule,
                                                        ::qv::LogFunctionText(__func__).text);
    if (winner == nullptr) return QV_CHECK_NOT_CLAIMED;

    // The boot sector is read again before the partition record is touched:
    // a volume that cannot be read now is left to the other checkers (the
    // carver claims what nobody else does).
    qv_dev_info* record = qv_get_gold_dev()[winner->dev];
    std::array<std::byte, kBootBytes> boot;
    uint32_t got = 0;
    if (!read_boot(record, device_operations(), start, boot, got)) {
        QV_LOG(QV_LOG_READ, 2, kModule,
               "device %d: the boot sector of the FAT volume at byte %" PRIu64 " cannot be read again; not claimed",
               winner->dev, start);
        return QV_CHECK_NOT_CLAIMED;
    }
    // Allocated before the first write to `par`, so running out of memory still leaves the
    // partition record untouched. From the assignment below on, the record is reached through
    // par->par_volume.
    auto* volume = static_cast<par_volume*>(qv_malloc(sizeof(par_volume)));
    if (volume == nullptr) {
        QV_LOG(QV_LOG_ALLOC, 1, kModule,
               "device %d, FAT volume at byte %" PRIu64 ": no memory for its volume record; not claimed", winner->dev,
               start);
        return QV_CHECK_NOT_CLAIMED;
    }
    par->valid = 1;
    par->dev = winner->dev;
    par->start = start;
    par->length = length;
    par->par_volume = volume;
    // Needs the device, extent and volume pointer set above, and has to run before the mount name
    // and handle are read from the record below.
    fill_volume_info(par);

    std::memcpy(volume->boot_record, boot.data(), kBootBytes);
    const TestResult test = test_boot_sector(boot, record->sector_size);
    volume->table_words[0] = work->table_words[0];
    volume->table_words[1] = work->table_words[1];
    volume->file_system = type;
    volume->member_count = 0;
    volume->valid = 1;
    volume->unit_shift = static_cast<uint8_t>(test.geometry.unit_shift);
    std::memcpy(volume->name, volume->mount.name, sizeof volume->name);
    // A mount name that fills the whole field would otherwise leave the copy without its end mark.
    volume->name[sizeof volume->name - 1] = '\0';
    volume->data_offset = test.geometry.data_offset;
    volume->total_size = length;

    uint64_t free_bytes = 0;
    bool known = false;
    sys_table* sys = (*qv_get_gold_sys_interface())->sys;
    if (volume->mount.handle != QV_INVALID_HANDLE && sys != nullptr && sys->disk_free_space != nullptr) {
        uint64_t total = 0;
        known = sys->disk_free_space(volume->mount.name, &free_bytes, &total) != 0;
        // The extent length is a lower bound here: the size the system reports replaces it only
        // when larger.
        if (known && total > volume->total_size) volume->total_size = total;
    }
    // Mounting the volume and counting its free clusters is the costlier way, taken only when the
    // system gave no answer.
    if (!known && qv_fat_init(par) == 1) {
        qv_file_system_init_info* inst = qv_get_file_system_init_info(par);
        uint64_t free_clusters = 0;
        if (inst == nullptr) {
            QV_LOG(QV_LOG_MISSING, 2, kModule,
                   "device %d, FAT volume at byte %" PRIu64 ": mounted but no instance is found; free space not known",
                   winner->dev, start);
        } else if (free_unit_count(inst, &free_clusters) == 1) {
            // The shift multiplies by the cluster size: 1000 free clusters with a shift of 12 are
            // 4096000 bytes.
            free_bytes = free_clusters << inst->unit_shift;
        }
    }
    volume->free_bytes = free_bytes;
    volume->free_bytes_copy = free_bytes;
    par->reserve = free_bytes;
    return QV_CHECK_CLAIMED;
}
