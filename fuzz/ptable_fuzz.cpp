// Fuzz target: the partition-table parsers and the four exported checkers
// over an arbitrary disk image held in memory. The first input byte picks
// the sector size; the rest is the disk. File-system checkers decline every
// partition, so each list is built and offered in full.
#include <cstdint>
#include <cstring>
#include <vector>

#include "apm_table.h"
#include "devio.h"
#include "gpt_table.h"
#include "logsetup.h"
#include "mbr_table.h"
#include "partition_list.h"
#include "ptable.h"
#include "sector_source.h"

namespace {

const uint8_t* disk_data = nullptr;
size_t disk_size = 0;

uint32_t memory_read(qv_dev_info*, void* buffer, uint32_t length, uint64_t offset) {
    if (offset > disk_size) return 0;
    size_t count = length < disk_size - offset ? length : disk_size - offset;
    std::memcpy(buffer, disk_data + offset, count);
    return static_cast<uint32_t>(count);
}

int decline(qv_check_work* work, par_info* par) {
    volatile uint64_t touch = work->extents[0].sector_count + par->length;
    (void)touch;
    return 1;
}

dev_oper_table memory_oper = {};
sys_interface memory_interface = {};
qv_dev_info disk = {};
fs_check_node decline_nodes[3] = {};

void install_once() {
    memory_oper.dev_read = memory_read;
    memory_interface.dev_oper = &memory_oper;
    *qv_get_gold_sys_interface() = &memory_interface;
    qv_get_gold_dev()[0] = &disk;
    // One declining checker in the catch-all column of each scheme's row.
    const int rows[3] = {0, 2, 3};
    for (int i = 0; i < 3; ++i) {
        fs_check_node* head = &(*qv_get_gold_list_check_file_system())[rows[i]][0];
        decline_nodes[i].check = decline;
        decline_nodes[i].next = decline_nodes[i].prev = head;
        head->next = head->prev = &decline_nodes[i];
    }
    qv_init_log();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (install_once(), true);
    (void)ready;
    if (size < 1) return 0;
    static const uint32_t kSectorSizes[] = {512, 4096, 2048, 0};
    uint32_t sector_size = kSectorSizes[data[0] & 3];
    disk_data = data + 1;
    disk_size = size - 1;

    // The parsers directly, over the same bytes.
    std::span<const std::byte> image(reinterpret_cast<const std::byte*>(disk_data), disk_size);
    ptable::MemorySource source(image, sector_size);
    ptable::Diagnostics diags;
    (void)ptable::read_mbr_layout(source, diags);
    (void)ptable::read_gpt_layout(source, diags);
    (void)ptable::read_apm_layout(source, diags);

    // The checkers through the memory-backed device. A small stated size
    // beyond the data also exercises short reads.
    disk.size = disk_size + ((data[0] & 4) ? 4096 : 0);
    disk.sector_size = sector_size;
    for (qv_partition_checker check :
         {gpt_partition_check, mbr_partition_check, apm_partition_check, whole_disk_partition_check}) {
        disk_partition head = {};
        head.sentinel.next = head.sentinel.prev = &head.sentinel;
        head.list = head.plan = &head.sentinel;
        check(&head, 0);
        ptable::free_partition_list(&head);
    }
    return 0;
}
