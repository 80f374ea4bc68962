// Recognising an HFS+ or HFSX partition: the volume-header check of one
// offset and the partition check the partition-table modules call.
#include <array>
#include <bit>
#include <cinttypes>
#include <cstring>

#include "bitmap_oper.h"
#include "devio.h"
#include "hplus_volume.h"

namespace hplus {
namespace {

// Reads the 1024 bytes from the volume header on (byte 1024 of the volume).
bool read_header(uint8_t dev, uint64_t offset, std::array<std::byte, 1024>& out) {
    // read_partition works on a partition, so a temporary one starting at the offset is built, and
    // kHeaderOffset counts from that start. For a volume at byte 1048576 the read begins at byte
    // 1049600.
    par_info whole = {};
    whole.dev = dev;
    whole.start = offset;
    out.fill(std::byte{0});
    return read_partition(&whole, kHeaderOffset, out, ::qv::LogFunctionText(__func__).text);
}

}  // namespace

// A failed read returns the same 0 as a foreign header but leaves *type as it was, so a caller
// sets its variable to 0 beforehand. type may be null when only the yes or no matters.
int probe_hfsplus_volume(uint8_t dev, uint64_t offset, uint32_t* type) {
    std::array<std::byte, 1024> header;
    if (!read_header(dev, offset, header)) {
        QV_LOG(QV_LOG_READ, 3, kModule,
               "device %d: the volume header of a volume at byte %" PRIu64 " cannot be read; not checked for HFS+", dev,
               offset);
        return 0;
    }
    const uint32_t found = test_volume_header(header);
    if (type != nullptr) *type = found;
    return found != 0 ? 1 : 0;
}

}  // namespace hplus

using namespace hplus;

// par is written only once the volume record is allocated, so each not-claimed return leaves the
// caller's partition unchanged.
int hfsp_file_system_check(qv_check_work* work, par_info* par) {
    QvGuard guard("hfsp_file_system_check");
    if (work == nullptr || par == nullptr) return QV_CHECK_NOT_CLAIMED;
    uint32_t type = 0;
    uint64_t start = 0, length = 0;
    const qv_check_extent* winner = first_volume_extent(work, probe_hfsplus_volume, &type, &start, &length, kModule,
                                                        ::qv::LogFunctionText(__func__).text);
    if (winner == nullptr) return QV_CHECK_NOT_CLAIMED;

    // The probe hands back only the type, so the header is read again here, at the start that was
    // found.
    std::array<std::byte, 1024> header;
    if (!read_header(winner->dev, start, header)) return QV_CHECK_NOT_CLAIMED;
    const VolumeHeader v = decode_volume_header(header);
    auto* volume = static_cast<par_volume*>(qv_malloc(sizeof(par_volume)));
    if (volume == nullptr) {
        QV_LOG(QV_LOG_ALLOC, 1, kModule,
               "device %d, HFS+ volume at byte %" PRIu64 ": no memory for its volume record; not claimed", winner->dev,
               start);
        return QV_CHECK_NOT_CLAIMED;
    }
    std::memset(volume, 0, sizeof *volume);
    par->valid = 1;
    par->dev = winner->dev;
    par->start = start;
    par->length = length;
    par->par_volume = volume;
    // Gets nothing but par, so the device, start and volume record must be set before it. The name
    // copied below comes from volume->mount, which is still all zero before this call.
    fill_volume_info(par);
    std::memcpy(volume->boot_record, header.data(), header.size());
    volume->table_words[0] = work->table_words[0];
    volume->table_words[1] = work->table_words[1];
    volume->file_system = type;
    volume->member_count = 0;
    volume->valid = 1;
    // Block sizes are powers of two, so the trailing zero bits are the shift: 4096 gives 12.
    volume->unit_shift = static_cast<uint8_t>(std::countr_zero(v.block_size));
    std::memcpy(volume->name, volume->mount.name, sizeof volume->name);
    volume->name[sizeof volume->name - 1] = '\0';
    volume->data_offset = 0;
    // Widened before multiplying: 2000000 blocks of 4096 bytes are 8192000000 bytes, more than 32
    // bits hold.
    volume->total_size = std::min<uint64_t>(length, uint64_t{v.total_blocks} * v.block_size);
    // A free count above the block total is cut to the total, so free space cannot exceed the size
    // the header gives.
    const uint64_t free_bytes = uint64_t{std::min(v.free_blocks, v.total_blocks)} << volume->unit_shift;
    volume->free_bytes = free_bytes;
    volume->free_bytes_copy = free_bytes;
    par->reserve = free_bytes;
    return QV_CHECK_CLAIMED;
}
