// `fennick-cli disks [--json]`: every device the engine sees, with its
// partitions, as a table for people or as one JSON document for scripts.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "corehub.h"
#include "devio.h"
#include "output.h"

namespace cli {
namespace {

// Lists the devices known to the engine, with their partitions, in one of two output forms. The
// command checks its own options, attaches images and starts the engine, then copies the engine's
// global tables into plain rows and hands those rows to a printer. Engine records are read only
// while the rows are built, so both printers work from the same data and never touch the engine. A
// device that could not be opened still gets a row, which carries an error text in place of its
// details.
struct PartitionRow {
    int index;
    uint32_t kind;
    uint64_t start, length;
    uint32_t fs;
    std::string label;
};

// A non-empty error means that only number and path were filled in besides it. The zero defaults
// matter then, because the JSON output still prints size and sector_size for such a device.
struct DeviceRow {
    int number;
    std::string path, kind, serial, scheme, error;
    uint64_t size = 0;
    uint32_t sector_size = 0;
    std::vector<PartitionRow> partitions;
};

// The path decides before the record does: a path that exists outside /dev/ is an image whatever
// dev_type says. So /data/card.img is "image", while /dev/sdb with dev_type 2 goes on to the
// switch and becomes "removable".
const char* device_kind(const qv_dev_info& record, const std::string& path) {
    if (access(path.c_str(), F_OK) == 0 && path.rfind("/dev/", 0) != 0) return "image";
    switch (record.dev_type) {
        case 1: return "disk";
        case 2: return "removable";
        case 3: return "fixed";
        case 4: return "optical";
        default: return "other";
    }
}

// Code 4 gets its own text so that a disk used as one volume can be told from a disk with no
// recognised table; codes not listed here share the plain "none".
const char* scheme_name(uint32_t scheme) {
    switch (scheme) {
        case 0: return "GPT";
        case 2: return "MBR";
        case 3: return "APM";
        case 4: return "none (whole disk)";
        default: return "none";
    }
}

// Only the special kinds are named; any other value counts as an ordinary partition.
const char* partition_kind(uint32_t kind) {
    switch (kind) {
        case QV_PART_UNALLOCATED: return "unallocated";
        case QV_PART_CONTAINER: return "extended";
        case QV_PART_LOGICAL: return "logical";
        default: return "partition";
    }
}

const char* fs_name(uint32_t fs) {
    switch (fs) {
        case QV_FS_RAW: return "raw";
        case QV_FS_FAT12: return "FAT12";
        case QV_FS_FAT16: return "FAT16";
        case QV_FS_FAT32: return "FAT32";
        case QV_FS_HFSPLUS: return "HFS+";
        case QV_FS_HFSX: return "HFSX";
        default: return "unknown";
    }
}

// Why a device the engine lists could not be opened, from a read-only open
// of our own.
std::string open_error(const std::string& path) {
    // Read-only, so the probe cannot change the device; it exists only to obtain an errno to
    // explain.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The path opens here, so the cause lies in the engine's own handling and only its log can
    // tell more.
    if (fd >= 0) {
        close(fd);
        return "could not be opened (see qv_log_file.log)";
    }
    // The hint about rights is given only to a user who is not root; root gets the plain system
    // message below, since gaining root would not help.
    if (errno == EACCES && geteuid() != 0) {
        return "permission denied: reading it needs root or membership of the disk group";
    }
    return std::string("cannot be opened: ") + std::strerror(errno);
}

bool has_file_system_column(uint32_t kind) { return kind != QV_PART_UNALLOCATED && kind != QV_PART_CONTAINER; }

// Returns an empty string when the engine offers no serial function or the call does not return 1.
// The table then leaves the serial out, and the JSON shows an empty string.
std::string serial_of(sys_interface* si, qv_dev_info* record) {
    char serial[64] = {};
    // Goes in as the room available, 63 bytes, and is read back afterwards as the length of the
    // serial, so the result does not depend on a terminating zero.
    uint32_t size = sizeof serial - 1;
    if (si->get_hd_serial_number == nullptr || si->get_hd_serial_number(record, serial, &size) != 1) return {};
    return std::string(serial, size);
}

std::vector<PartitionRow> partitions_of(int number) {
    std::vector<PartitionRow> rows;
    disk_partition* head = qv_get_gold_partiton()[number];
    if (head == nullptr) return rows;
    int index = 0;
    // The list is circular and its head is a sentinel without partition data: the walk starts
    // behind the head and ends on meeting it again. An empty list points back to itself and gives
    // no rows. Unallocated and extended entries use up an index like the others.
    for (partition* entry = head->list->next; entry != head->list; entry = entry->next) {
        const par_info& par = entry->par_info;
        // An entry without a volume has no file system to ask for, so the pointer is tested before
        // it is followed.
        uint32_t fs = par.par_volume ? par.par_volume->file_system : FILESYSTEM_NUKNOWN;
        // The label may fill text_b completely without a terminating zero; strnlen keeps the read
        // inside the array.
        rows.push_back({index++, par.kind, par.start, par.length, fs,
                        std::string(entry->text_b, strnlen(entry->text_b, sizeof entry->text_b))});
    }
    return rows;
}

std::vector<DeviceRow> collect_devices() {
    std::vector<DeviceRow> devices;
    sys_interface* si = *qv_get_gold_sys_interface();
    // The interface pointer is null when the engine has not provided one; the result is then an
    // empty list, not a failure.
    if (si == nullptr || si->disk_name == nullptr) return devices;
    for (int n = 0; n < QV_MAX_DEVICES; ++n) {
        const char* path = si->disk_name(static_cast<uint8_t>(n));
        // The first number without a name ends the walk, so device numbers are expected to run
        // without gaps.
        if (path == nullptr) break;
        DeviceRow row;
        row.number = n;
        row.path = path;
        qv_dev_info* record = qv_get_gold_dev()[n];
        // Only a record in state 1 has its fields read. Any other device is kept with its number
        // and path, so that the user learns why it has no details.
        if (record == nullptr || record->state != 1) {
            row.error = open_error(row.path);
            devices.push_back(row);
            continue;
        }
        row.kind = device_kind(*record, row.path);
        row.size = record->size;
        row.sector_size = record->sector_size;
        row.serial = serial_of(si, record);
        disk_partition* head = qv_get_gold_partiton()[n];
        row.scheme = head ? scheme_name(head->scheme) : "none";
        row.partitions = partitions_of(n);
        devices.push_back(row);
    }
    return devices;
}

// Every string passes through json_string, which supplies the quotes as well, so the formats have
// a bare %s there. An empty list closes on the same line as [].
void print_json(const std::vector<DeviceRow>& devices) {
    FILE* o = out();
    std::fprintf(o, "{\"devices\": [");
    for (size_t d = 0; d < devices.size(); ++d) {
        const DeviceRow& dev = devices[d];
        // The separator is written in front of every element but the first, which avoids a
        // trailing comma that JSON forbids. The casts make the 64-bit values match %llu on
        // platforms where uint64_t is unsigned long.
        std::fprintf(o,
                     "%s\n  {\"number\": %d, \"path\": %s, \"size\": %llu, \"sector_size\": %u, \"kind\": %s, "
                     "\"serial\": %s, \"scheme\": %s",
                     d ? "," : "", dev.number, json_string(dev.path).c_str(), static_cast<unsigned long long>(dev.size),
                     dev.sector_size, json_string(dev.kind).c_str(), json_string(dev.serial).c_str(),
                     json_string(dev.scheme).c_str());
        if (!dev.error.empty()) std::fprintf(o, ", \"error\": %s", json_string(dev.error).c_str());
        std::fprintf(o, ", \"partitions\": [");
        for (size_t p = 0; p < dev.partitions.size(); ++p) {
            const PartitionRow& part = dev.partitions[p];
            std::fprintf(o,
                         "%s\n    {\"index\": %d, \"kind\": %s, \"start\": %llu, \"length\": %llu, \"fs\": %u, "
                         "\"fs_name\": %s, \"label\": %s}",
                         p ? "," : "", part.index, json_string(partition_kind(part.kind)).c_str(),
                         static_cast<unsigned long long>(part.start), static_cast<unsigned long long>(part.length),
                         part.fs, json_string(fs_name(part.fs)).c_str(), json_string(part.label).c_str());
        }
        std::fprintf(o, "%s]}", dev.partitions.empty() ? "" : "\n  ");
    }
    std::fprintf(o, "%s]}\n", devices.empty() ? "" : "\n");
}

void print_table(const std::vector<DeviceRow>& devices) {
    FILE* o = out();
    if (devices.empty()) std::fprintf(o, "No devices found. Attach a disk image with --image PATH.\n");
    for (const DeviceRow& dev : devices) {
        if (!dev.error.empty()) {
            std::fprintf(o, "Device %d: %s: %s\n\n", dev.number, dev.path.c_str(), dev.error.c_str());
            continue;
        }
        // The serial takes two of the %s fields, its caption and its value; both are empty when
        // there is none, so no dangling caption appears.
        std::fprintf(o, "Device %d: %s  %s, %s, %u-byte sectors, partition table: %s%s%s\n", dev.number,
                     dev.path.c_str(), human_size(dev.size).c_str(), dev.kind.c_str(), dev.sector_size,
                     dev.scheme.c_str(), dev.serial.empty() ? "" : ", serial ", dev.serial.c_str());
        if (dev.partitions.empty()) {
            std::fprintf(o, "  no partitions\n\n");
            continue;
        }
        std::fprintf(o, "  %5s  %-11s  %15s  %15s  %10s  %-7s  %s\n", "index", "kind", "start", "length", "size", "fs",
                     "label");
        for (const PartitionRow& part : dev.partitions) {
            // Unallocated space and extended containers hold no file system of their own and show
            // "-" here, whereas the JSON output gives the fs code for them too.
            std::fprintf(o, "  %5d  %-11s  %15llu  %15llu  %10s  %-7s  %s\n", part.index, partition_kind(part.kind),
                         static_cast<unsigned long long>(part.start), static_cast<unsigned long long>(part.length),
                         human_size(part.length).c_str(), has_file_system_column(part.kind) ? fs_name(part.fs) : "-",
                         part.label.c_str());
        }
        std::fprintf(o, "\n");
    }
}

}  // namespace

int disks_command(const Options& options) {
    bool json = false;
    // Starts at 1 because args[0] is the command itself. A wrong option ends the command before an
    // image is attached or the engine is started.
    for (size_t i = 1; i < options.args.size(); ++i) {
        if (options.args[i] == "--json") {
            json = true;
        } else {
            std::fprintf(stderr, "fennick-cli disks: unknown option '%s'\n", options.args[i].c_str());
            return 1;
        }
    }
    // A failed image does not stop the listing: the result is kept and turned into the exit status
    // after the other devices have been printed.
    bool images_ok = attach_images(options);
    start_engine(options);
    std::vector<DeviceRow> devices = collect_devices();
    if (json) {
        print_json(devices);
    } else {
        print_table(devices);
    }
    return images_ok ? 0 : 2;  // an image that cannot be opened
}

}  // namespace cli
