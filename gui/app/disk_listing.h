// What the location page lists: one tile per partition the engine found on
// the attached images and the computer's disks, and the disks the engine
// could not open, each with the reason. Read through the engine's partition
// interface only.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

struct partition;
struct ui_partition_interface;

struct PartitionTile {
  QString drive;  // mount point, device name of the partition ("sdb1") or "image N part K"
  QString label;  // "<drive> (<file system>)"
  quint64 free_bytes = 0;
  quint64 total_bytes = 0;
  partition* part = nullptr;
  bool system = false;  // the partition mounted at "/"
};

struct UnopenedDisk {
  QString path;
  QString reason;  // the system's reason, with what to do about it when it is a permission
};

struct DiskListing {
  std::vector<PartitionTile> tiles;
  std::vector<UnopenedDisk> unopened;
  // Device number -> index of its first tile (-1: none), for selecting a
  // newly attached image.
  std::vector<int> first_tile_of_device;
};

// Walks disks 0..31 with slots 0 and 1, skipping free space and extended
// partition containers (kinds 0 and 3 of slot 8).
DiskListing list_disks(ui_partition_interface* partitions);

// The name shown for a file-system code; empty for codes it does not know.
QString file_system_name(std::uint32_t code);

// The tile whose mounted partition holds `path` (the longest mount point
// that is a prefix of it), or -1. `relative` receives the path inside that
// partition, "/"-separated and starting with "/".
int tile_holding(const std::vector<PartitionTile>& tiles, const QString& path, QString* relative);

// The path of the disk or image that holds `part`; empty when none does.
QString disk_path_holding(ui_partition_interface* partitions, const partition* part);

// Why a device path cannot be opened for reading, and what to do about it.
QString open_problem(const QString& path);
