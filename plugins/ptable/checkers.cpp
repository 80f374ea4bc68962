// The exported partition-table checkers. Each reads the disk through the
// device layer, decodes its table, logs what was damaged, builds the
// partition list and offers the partitions to the file-system checkers.
#include <optional>

#include "apm_table.h"
#include "corehub.h"
#include "device_reader.h"
#include "fs_offer.h"
#include "gpt_table.h"
#include "logsetup.h"
#include "mbr_table.h"
#include "partition_list.h"
#include "ptable.h"
#include "whole_disk.h"

namespace ptable {
namespace {

using LayoutReader = std::optional<TableLayout> (*)(SectorSource& source, Diagnostics& diags);

// 1 when the disk uses the scheme (list built), 0 when not, -1 when the disk
// cannot be read at all or the list could not be allocated. Its log
// records name `function`, the exported checker that runs: which scheme's
// checker found a problem is what a reader of the log needs to know.
int check_disk(disk_partition* head, uint8_t dev, const char* function, LayoutReader read) {
    if (head == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, "ptable", function,
                           "device %u: no partition list given: disk not checked", dev);
        return -1;
    }
    std::optional<DeviceSource> source = DeviceSource::open(dev, function);
    if (!source) return -1;
    Diagnostics diags;
    std::optional<TableLayout> layout = read(*source, diags);
    for (const std::string& message : diags) {
        qv_log_error_write(QV_LOG_UNUSUAL, 0, "ptable", function, "device %u: %s", dev, message.c_str());
    }
    if (!layout) return 0;
    std::vector<partition*> entries;
    if (!build_partition_list(head, dev, *layout, function, &entries)) return -1;
    offer_to_file_systems(*layout, entries, dev, source->sector_size());
    return 1;
}

std::optional<TableLayout> read_whole_disk(SectorSource& source, Diagnostics& diags) {
    if (source.disk_bytes() < source.sector_size()) {
        note(diags, "disk of %llu bytes is smaller than a sector; nothing to list",
             static_cast<unsigned long long>(source.disk_bytes()));
        return std::nullopt;
    }
    return whole_disk_layout(source);
}

}  // namespace
}  // namespace ptable

extern "C" {

QV_EXPORT int gpt_partition_check(disk_partition* head, uint8_t dev) {
    QvGuard guard("gpt_partition_check");
    return ptable::check_disk(head, dev, ::qv::LogFunctionText(__func__).text, ptable::read_gpt_layout);
}

QV_EXPORT int mbr_partition_check(disk_partition* head, uint8_t dev) {
    QvGuard guard("mbr_partition_check");
    return ptable::check_disk(head, dev, ::qv::LogFunctionText(__func__).text, ptable::read_mbr_layout);
}

QV_EXPORT int apm_partition_check(disk_partition* head, uint8_t dev) {
    QvGuard guard("apm_partition_check");
    return ptable::check_disk(head, dev, ::qv::LogFunctionText(__func__).text, ptable::read_apm_layout);
}

QV_EXPORT int whole_disk_partition_check(disk_partition* head, uint8_t dev) {
    QvGuard guard("whole_disk_partition_check");
    return ptable::check_disk(head, dev, ::qv::LogFunctionText(__func__).text, ptable::read_whole_disk);
}

}  // extern "C"
