/*
 * Turns the engine's disk and partition records into tiles and error entries, and maps paths and
 * partitions back to them. list_disks walks the device numbers, hands each opened disk to
 * add_partitions_of and asks open_problem about the others. A mounted tile's `drive` is its mount
 * point, which tile_holding later matches against a path; unmounted tiles get a made-up name
 * without a leading slash.
 */
#include "disk_listing.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "corehub.h"
#include "devio.h"
#include "language.h"
#include "operations.h"

namespace {

// The name a partition goes by when it is not mounted: the partition's
// device name for a disk ("sdb1", "nvme0n1p1"), "image N part K" for an
// image (N counted from 1 in the device order, K the partition's place).
QString unmounted_name(const QString& disk_path, int device, int place) {
  if (!disk_path.startsWith(QStringLiteral("/dev/"))) {
    return QStringLiteral("image %1 part %2").arg(device + 1).arg(place);
  }
  const QString disk = QFileInfo(disk_path).fileName();
  // The "p" keeps the numbers apart: without it, partition 1 of nvme0n1 would read nvme0n11.
  const bool ends_in_digit = !disk.isEmpty() && disk.back().isDigit();
  return disk + (ends_in_digit ? QStringLiteral("p") : QString()) + QString::number(place);
}

QString disk_path_of(int device) {
  sys_interface* si = *qv_get_gold_sys_interface();
  const char* path = si != nullptr && si->disk_name != nullptr ? si->disk_name(static_cast<uint8_t>(device)) : nullptr;
  return path != nullptr ? QString::fromUtf8(path) : QString();
}

// `device` must be below QV_MAX_DEVICES, the size list_disks gives first_tile_of_device.
void add_partitions_of(int device, ui_partition_interface* partitions, DiskListing& listing) {
  const QString disk_path = disk_path_of(device);
  int place = 0;
  for (partition* entry = partitions->qv_get_disk_partition(static_cast<uint8_t>(device)); entry != nullptr;
       entry = partitions->next_partition(entry)) {
    const uint32_t kind = partitions->kind(entry);
    if (kind == 0 || kind == QV_PART_CONTAINER) continue;
    // Counts only entries that become tiles: for free space, a partition, a container and a
    // partition, the places are 1 and 2.
    ++place;
    PartitionTile tile;
    const char* mounted = partitions->mounted_name(entry);
    tile.drive =
        mounted != nullptr && *mounted != '\0' ? QString::fromUtf8(mounted) : unmounted_name(disk_path, device, place);
    // Both values go into one arg call, so a "%2" inside a mount point is not taken for a
    // placeholder.
    tile.label =
        QStringLiteral("%1 (%2)").arg(tile.drive, file_system_name(partitions->qv_get_partition_system_tpye(entry)));
    tile.free_bytes = partitions->free_space(entry);
    tile.total_bytes = partitions->length(entry);
    tile.part = entry;
    tile.system = mounted != nullptr && std::strcmp(mounted, "/") == 0;
    // -1 means no tile yet, so only the disk's first partition sets the index.
    if (listing.first_tile_of_device[static_cast<size_t>(device)] < 0) {
      listing.first_tile_of_device[static_cast<size_t>(device)] = static_cast<int>(listing.tiles.size());
    }
    listing.tiles.push_back(tile);
  }
}

}  // namespace

QString file_system_name(std::uint32_t code) {
  static const char* const kNames[] = {"",     "RAW",  "FAT12", "FAT16", "FAT32", "EXFAT", "NTFS",
                                       "EXT2", "EXT3", "EXT4",  "HFS",   "HFSP",  "HFSX"};
  // The code is the index, so the table's order matters: 6 gives NTFS, 13 or more an empty string.
  return code < std::size(kNames) ? QString::fromLatin1(kNames[code]) : QString();
}

DiskListing list_disks(ui_partition_interface* partitions) {
  DiskListing listing;
  listing.first_tile_of_device.assign(QV_MAX_DEVICES, -1);
  if (partitions == nullptr) return listing;
  qv_dev_info** devices = qv_get_gold_dev();
  for (int device = 0; device < QV_MAX_DEVICES; ++device) {
    const QString path = disk_path_of(device);
    // The first number without a path ends the walk; a disk that has a path but is not open is
    // listed with its reason, and the walk goes on.
    if (path.isEmpty()) break;
    const qv_dev_info* record = devices != nullptr ? devices[device] : nullptr;
    if (record == nullptr || record->state != 1) {
      listing.unopened.push_back({path, open_problem(path)});
      continue;
    }
    add_partitions_of(device, partitions, listing);
  }
  return listing;
}

int tile_holding(const std::vector<PartitionTile>& tiles, const QString& path, QString* relative) {
  const QString clean = QDir::cleanPath(path);
  int best = -1;
  qsizetype best_length = -1;
  for (size_t i = 0; i < tiles.size(); ++i) {
    const QString& mount = tiles[i].drive;
    if (!mount.startsWith(QLatin1Char('/'))) continue;  // not mounted
    // The added slash keeps /home from claiming /homework; "/" needs its own test, as it would
    // otherwise be sought as "//".
    const bool inside = mount == QStringLiteral("/") || clean == mount || clean.startsWith(mount + QLatin1Char('/'));
    // ">=" keeps the last of equal mount points, as the last matching tile wins.
    if (inside && mount.size() >= best_length) {
      best = static_cast<int>(i);
      best_length = mount.size();
    }
  }
  if (best >= 0 && relative != nullptr) {
    const QString& mount = tiles[static_cast<size_t>(best)].drive;
    // /home/docs/a.txt under /home gives /docs/a.txt; the mount point itself leaves an empty
    // string, which becomes "/" below.
    QString inner = mount == QStringLiteral("/") ? clean : clean.mid(mount.size());
    *relative = inner.isEmpty() ? QStringLiteral("/") : inner;
  }
  return best;
}

QString disk_path_holding(ui_partition_interface* partitions, const partition* part) {
  // A null `part` skips the walk; entries are compared by address, not by content.
  for (int device = 0; device < QV_MAX_DEVICES && part != nullptr; ++device) {
    for (partition* entry = partitions->qv_get_disk_partition(static_cast<uint8_t>(device)); entry != nullptr;
         entry = partitions->next_partition(entry)) {
      if (entry == part) return disk_path_of(device);
    }
  }
  return {};
}

QString open_problem(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return QStringLiteral("it could not be read (see qv_log_file.log)");
  }
  // Saved at once, because the calls that follow may change errno.
  const int error = errno;
  QString reason = QString::fromLocal8Bit(std::strerror(error));
  // Text 2403 is added only to a permission error of a process not running as root.
  if ((error == EACCES || error == EPERM) && geteuid() != 0) reason += QStringLiteral(". ") + get_text(2403);
  return reason;
}
