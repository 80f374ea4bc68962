// The HFS+ volume: device reads, mounting a claimed partition as an
// instance (geometry and the three B-tree files), release, the time
// function and the hooks the framework calls back.
#include <atomic>
#include <cinttypes>
#include <cstring>
#include <ctime>
#include <new>

#include "bitmap_oper.h"
#include "devio.h"
#include "hplus_allocation.h"
#include "hplus_volume.h"

namespace hplus {
namespace {

// Each link of the pointer chain is tested, so one null result covers a missing interface, a
// missing operation table and a table without a read function; the caller needs a single check.
dev_oper_table* device_operations() {
    sys_interface** si = qv_get_gold_sys_interface();
    dev_oper_table* oper = si != nullptr && *si != nullptr ? (*si)->dev_oper : nullptr;
    return oper != nullptr && oper->dev_read != nullptr ? oper : nullptr;
}

// The block count is widened to 64 bits before the multiplication. In 32 bits, 1048576 blocks of
// 4096 bytes would wrap to 0 instead of giving 4 GiB.
uint64_t extent_bytes(const std::vector<Extent>& extents, uint32_t block_size) {
    uint64_t bytes = 0;
    for (const Extent& e : extents) bytes += uint64_t{e.block_count} * block_size;
    return bytes;
}

// The fork's own extents up to the first empty one.
std::vector<Extent> record_extents(const ForkData& fork) {
    std::vector<Extent> out;
    for (const Extent& e : fork.extents) {
        if (e.block_count == 0) break;
        out.push_back(e);
    }
    return out;
}

// The mapping is filled in before open_tree runs, because the header node is read through these
// extents. The block size of v must already be set, or mapped_bytes comes out as 0.
bool open_named_tree(const par_info* par, Volume& v, Tree& tree, const char* name, uint32_t file_id,
                     std::vector<Extent> extents) {
    tree.name = name;
    tree.file_id = file_id;
    tree.extents = std::move(extents);
    tree.mapped_bytes = extent_bytes(tree.extents, v.block_size);
    return open_tree(par, v, tree);
}

}  // namespace

// The smaller of two counts wins: with 1 MiB mapped and nodes of 8192 bytes, 128 nodes can be read
// even if the header claims 200. A tree that was not opened successfully yields 0, so no node
// number is below its limit.
uint32_t Tree::node_limit() const {
    if (!valid || header.node_size == 0) return 0;
    const uint64_t mapped = mapped_bytes / header.node_size;
    return static_cast<uint32_t>(std::min<uint64_t>(mapped, header.total_nodes));
}

// The type test is what justifies the cast: qv_hfsplus_init creates instances with these method
// tables at the size of HplusInstance, so the volume pointer lies behind the common part. Other
// instances need not have that field.
Volume* volume_of(const qv_file_system_init_info* inst) {
    if (inst == nullptr || inst->methods == nullptr) return nullptr;
    const uintptr_t type = inst->methods->type;
    if (type != kTypeHfsPlus && type != kTypeHfsx) return nullptr;
    return reinterpret_cast<const HplusInstance*>(inst)->volume;
}

bool read_partition(const par_info* par, uint64_t offset, std::span<std::byte> out, const char* function) {
    if (par == nullptr) return false;
    uint64_t end = 0, absolute = 0;
    // The sums are checked for wrap-around before they are used, and the size must fit the 32-bit
    // count passed to dev_read. With a partition length of 4096, 100 bytes at offset 4000 end at
    // 4100 and are refused. A length of 0 means the length is unknown, and the end is then not
    // compared.
    if (__builtin_add_overflow(offset, out.size(), &end) || (par->length != 0 && end > par->length) ||
        __builtin_add_overflow(par->start, offset, &absolute) || out.size() > UINT32_MAX) {
        qv_log_error_write(QV_LOG_SEEK, 2, kModule, function,
                           "%zu bytes at partition offset %" PRIu64 " lie outside the partition of %" PRIu64
                           " bytes on device %u",
                           out.size(), offset, par->length, par->dev);
        return false;
    }
    // This test must come before the device table is indexed with the number.
    if (par->dev >= QV_MAX_DEVICES) {
        qv_log_error_write(QV_LOG_DEVICE_LIMIT, 3, kModule, function, "device %d does not exist", par->dev);
        return false;
    }
    qv_dev_info** devices = qv_get_gold_dev();
    qv_dev_info* record = devices != nullptr ? devices[par->dev] : nullptr;
    if (record == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 4, kModule, function, "device %d is not in the device table", par->dev);
        return false;
    }
    dev_oper_table* oper = device_operations();
    if (oper == nullptr) {
        qv_log_error_write(QV_LOG_NOT_STARTED, 4, kModule, function,
                           "the engine's device functions are not set up; device %d is not read", par->dev);
        return false;
    }
    // Bulk reads must not push the metadata out of the cache.
    std::atomic_ref<uint16_t>(record->flags).fetch_and(static_cast<uint16_t>(~QV_DEV_FILL_ON_READ));
    const auto size = static_cast<uint32_t>(out.size());
    const uint32_t got = oper->dev_read(record, out.data(), size, absolute);
    // A short read counts as a failure, and the buffer may then hold some new bytes; callers must
    // not use it after false.
    if (got != size) {
        qv_log_error_write(QV_LOG_READ, 4, kModule, function,
                           "device %d: %" PRIu32 " of %" PRIu32 " bytes read at %" PRIu64, par->dev, got, size,
                           absolute);
        return false;
    }
    return true;
}

// One pass over the extents is enough, because they are in fork order and each piece ends where
// the next extent begins. With 4096-byte blocks and extents of 2 and 3 blocks, 400 bytes at offset
// 8000 take 192 bytes from the end of the first extent (fork bytes 0 to 8191), then 208 from the
// start of the second.
bool read_fork(const par_info* par, const Volume& v, const std::vector<Extent>& extents, uint64_t offset,
               std::span<std::byte> out, const char* function) {
    const uint64_t bs = v.block_size;
    if (bs == 0) return false;
    size_t done = 0;
    uint64_t extent_first = 0;  // fork byte of the current extent's first block
    for (const Extent& e : extents) {
        if (done == out.size()) break;
        const uint64_t length = uint64_t{e.block_count} * bs;
        const uint64_t want = offset + done;
        if (want >= extent_first && want < extent_first + length) {
            // Only extents the request touches are checked, so a bad extent elsewhere in the fork
            // does not fail this read.
            if (uint64_t{e.start_block} + e.block_count > v.total_blocks) {
                qv_log_error_write(QV_LOG_UNUSUAL, 2, kModule, function,
                                   "extent of %" PRIu32 " blocks at %" PRIu32 " lies outside the volume", e.block_count,
                                   e.start_block);
                return false;
            }
            const uint64_t within = want - extent_first;
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(length - within, out.size() - done));
            if (!read_partition(par, uint64_t{e.start_block} * bs + within, out.subspan(done, piece), function)) {
                return false;
            }
            done += piece;
        }
        extent_first += length;
    }
    // The list can end before the buffer is full, which gives false although the front of the
    // buffer was written. An empty request succeeds.
    return done == out.size();
}

// Builds the Volume first and the instance around it last. Until the instance holds the pointer,
// this function owns the Volume and has to delete it on every failing path.
int qv_hfsplus_init(par_info* par) {
    const uint32_t type = par != nullptr && par->par_volume != nullptr ? par->par_volume->file_system : 0;
    if (type != kTypeHfsPlus && type != kTypeHfsx) {
        QV_LOG(QV_LOG_MISSING, 1, kModule, "the partition is not an HFS+ volume");
        return QV_MOUNT_FAILED;
    }
    if (*qv_get_gold_sys_interface() == nullptr) {
        QV_LOG(QV_LOG_NOT_STARTED, 1, kModule, "the engine's system interface is not set up; nothing is mounted");
        return QV_MOUNT_FAILED;
    }
    // A repeated mount succeeds here, before a second Volume is allocated.
    if (qv_get_file_system_init_info(par) != nullptr) return QV_MOUNTED;

    const Bytes boot = std::as_bytes(std::span(par->par_volume->boot_record));
    // The header is decoded from the boot record kept in memory with the partition, so no device
    // read is needed up to this point. Its type must still match the one the partition was claimed
    // as.
    if (test_volume_header(boot) != type) {
        QV_LOG(QV_LOG_UNUSUAL, 1, kModule,
               "the volume header of the partition at %" PRIu64 " no longer reads as type %" PRIu32, par->start, type);
        return QV_MOUNT_FAILED;
    }
    auto* v = new (std::nothrow) Volume;
    if (v == nullptr) return QV_MOUNT_FAILED;
    v->header = decode_volume_header(boot);
    v->block_size = v->header.block_size;
    v->total_blocks = v->header.total_blocks;
    // A 1 MiB partition with 4096-byte blocks holds 256 blocks, so a header claiming 300 is cut to
    // 256. This must precede opening the trees, since read_fork refuses extents beyond
    // total_blocks.
    if (par->length != 0 && par->length / v->block_size < v->total_blocks) {
        QV_LOG(QV_LOG_UNUSUAL, 2, kModule,
               "the partition of %" PRIu64 " bytes holds %" PRIu64 " of the %" PRIu32
               " blocks; the rest are treated as lost",
               par->length, par->length / v->block_size, v->header.total_blocks);
        v->total_blocks = par->length / v->block_size;
    }
    // The extents overflow file has no overflow records of its own; the
    // other B-tree files may, and are mapped through them.
    bool sound = open_named_tree(par, *v, v->extents, "extents", kExtentsFileId, record_extents(v->header.extents));
    // The short circuit matters: fork_extents may look up overflow records in the extents tree, so
    // it runs only once that tree is open.
    sound = sound && open_named_tree(par, *v, v->catalog, "catalog", kCatalogFileId,
                                     fork_extents(par, *v, kCatalogFileId, kDataFork, v->header.catalog));
    if (!sound) {
        QV_LOG(QV_LOG_READ, 1, kModule,
               "the extents or catalog B-tree of the partition at %" PRIu64 " cannot be opened; not mounted",
               par->start);
        delete v;
        return QV_MOUNT_FAILED;
    }
    // The result is ignored on purpose: a volume without a usable attributes tree is still
    // mounted, and node_limit is 0 for a tree that is not valid.
    if (v->header.attributes.total_blocks != 0) {
        open_named_tree(par, *v, v->attributes, "attributes", kAttributesFileId,
                        fork_extents(par, *v, kAttributesFileId, kDataFork, v->header.attributes));
    }
    // Needed before start_bitmap_build below, as the allocation file's extents say where the
    // bitmap lies.
    v->allocation = fork_extents(par, *v, kAllocationFileId, kDataFork, v->header.allocation);

    qv_file_system_init_info* inst = create_instance(par, methods_for_type(type), sizeof(HplusInstance));
    if (inst == nullptr) {
        delete v;
        return QV_MOUNT_FAILED;
    }
    // From here the instance owns the Volume, and qv_free_hplusvol deletes it.
    reinterpret_cast<HplusInstance*>(inst)->volume = v;
    inst->unit_shift = par->par_volume->unit_shift;
    inst->block_size = v->block_size;
    inst->plugin_words[0] = kRootFolderId;
    inst->plugin_words[1] = 0;
    inst->time_function = qv_hfsplus_parse_time;
    inst->parent_filter = hplus_parent_filter;
    inst->ops.create = qv_hfsplus_create_df;
    // Seek and write report failure for every call, so nothing is written to the volume through
    // this table.
    inst->ops.seek = [](uint16_t, uint64_t) -> uint32_t { return QV_MOUNT_FAILED; };
    inst->ops.read = qv_read_df;
    inst->ops.write = [](uint16_t, const void*, uint32_t, uint64_t) -> uint32_t { return QV_MOUNT_FAILED; };
    inst->ops.close = qv_close_df;
    // Allocation blocks are numbered from 0 at the start of the volume; the
    // allocation file's block numbers are 32 bits wide.
    inst->hooks = qv_volume_hooks{kRootFolderId, 0, 0, uint64_t{1} << 32, decode_instance_allocation};
    // Comes last because the builder reads through the instance's volume, which must be complete
    // by then.
    start_bitmap_build(inst, 0, v->total_blocks);
    return QV_MOUNTED;
}

void qv_free_hplusvol(qv_file_system_init_info* inst) {
    QvGuard guard("qv_free_hplusvol");
    if (inst == nullptr) {
        QV_LOG(QV_LOG_MISSING, 1, kModule, "no instance given");
        return;
    }
    // Fetched before the common part is released, because volume_of depends on the instance's
    // method table.
    Volume* v = volume_of(inst);
    // The bitmap builder reads through the volume: the common part (which
    // waits for the builder) goes first.
    free_instance_common(inst);
    reinterpret_cast<HplusInstance*>(inst)->volume = nullptr;
    delete v;
}

// The output is cleared first, so a missing entry, a time of 0 or a failed conversion leaves all
// fields 0, which stands for no date.
void qv_hfsplus_parse_time(const qv_scan_file_info* entry, qv_entry_time* out) {
    if (out == nullptr) return;
    *out = qv_entry_time{};
    if (entry == nullptr || entry->time == 0) return;
    // Signed arithmetic keeps dates before 1970 as negative seconds instead of wrapping. A time
    // equal to the constant gives 0, that is 1970-01-01 00:00:00.
    const int64_t seconds = static_cast<int64_t>(entry->time) - static_cast<int64_t>(kSecondsFrom1904To1970);
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // The conversion is to UTC, so the result does not depend on the machine's time zone.
    if (gmtime_r(&t, &parts) == nullptr) return;
    // The C library counts years from 1900 and months from 0: 70 and 0 become 1970 and 1.
    out->year = static_cast<uint16_t>(parts.tm_year + 1900);
    out->month = static_cast<uint8_t>(parts.tm_mon + 1);
    out->day = static_cast<uint8_t>(parts.tm_mday);
    out->hour = static_cast<uint8_t>(parts.tm_hour);
    out->minute = static_cast<uint8_t>(parts.tm_min);
    out->second = static_cast<uint8_t>(parts.tm_sec);
}

}  // namespace hplus
