// Cluster chains: following the file allocation table for live files and
// folders, and collecting free clusters for deleted files.
#include <array>
#include <cinttypes>

#include "bitmap_oper.h"
#include "fat_allocation.h"
#include "fat_volume.h"

namespace fat {
namespace {

// Reads FAT entries through a window of the first FAT, so that a chain
// whose entries lie close together costs one read per window. A failed read
// is logged under `function`, the log's name of the function that follows
// the chain.
class FatReader {
public:
    FatReader(qv_file_system_init_info* inst, const char* function)
        : inst_(inst), g_(*geometry_of(inst)), function_(function) {}

    // The FAT entry of `cluster`; false when it cannot be read.
    bool entry(uint64_t cluster, uint32_t& value) {
        const uint64_t at = fat_entry_offset(g_.type, cluster);
        const uint32_t width = g_.type == kTypeFat32 ? 4 : 2;
        if (at + width > g_.fat_bytes) return false;
        if (!loaded_ || at < start_ || at + width > start_ + length_) {
            start_ = at & ~uint64_t{511};
            length_ = static_cast<uint32_t>(std::min<uint64_t>(window_.size(), g_.fat_bytes - start_));
            loaded_ = read_partition(inst_, g_.reserved_bytes + start_, window_.data(), length_, function_) == length_;
            if (!loaded_) return false;
        }
        value =
            fat_entry_at(g_.type, std::span<const std::byte>(window_.data() + (at - start_), width), cluster, cluster);
        return true;
    }

    // True for the values that end a chain normally.
    bool end_of_chain(uint32_t value) const {
        switch (g_.type) {
            case kTypeFat12: return value >= 0xFF8;
            case kTypeFat16: return value >= 0xFFF8;
            default: return value >= 0x0FFFFFF8;
        }
    }

private:
    qv_file_system_init_info* inst_;
    const Geometry& g_;
    const char* function_;
    std::array<std::byte, 4096> window_{};
    uint64_t start_ = 0;
    uint32_t length_ = 0;
    bool loaded_ = false;
};

void append(std::vector<qv_block_info>& runs, uint64_t cluster) {
    if (!runs.empty() && runs.back().block_start + runs.back().block_count == cluster) {
        ++runs.back().block_count;
        return;
    }
    runs.push_back(qv_block_info{0, 1, cluster});
}

}  // namespace

uint64_t run_clusters(const std::vector<qv_block_info>& runs) {
    uint64_t total = 0;
    for (const qv_block_info& run : runs) total += run.block_count;
    return total;
}

std::vector<qv_block_info> chain_runs(qv_file_system_init_info* inst, uint32_t first, uint64_t max_clusters) {
    std::vector<qv_block_info> runs;
    const Geometry* g = geometry_of(inst);
    if (g == nullptr || !valid_cluster(*g, first) || max_clusters == 0) return runs;
    const ::qv::LogFunctionText function(__func__);
    FatReader fat(inst, function.text);
    // One bit per cluster: a chain that comes back to a cluster is a loop.
    std::vector<uint64_t> seen((uint64_t{g->cluster_count} + 2 + 63) / 64);
    uint64_t cluster = first;
    for (uint64_t taken = 0;;) {
        uint64_t& word = seen[cluster / 64];
        const uint64_t bit = uint64_t{1} << (cluster % 64);
        if ((word & bit) != 0) {
            QV_LOG(QV_LOG_UNUSUAL, 2, kModule,
                   "the chain from cluster %" PRIu32 " loops back to cluster %" PRIu64 "; cut there", first, cluster);
            break;
        }
        word |= bit;
        append(runs, cluster);
        if (++taken >= max_clusters) break;
        uint32_t next = 0;
        if (!fat.entry(cluster, next)) {
            QV_LOG(QV_LOG_READ, 2, kModule,
                   "the FAT entry of cluster %" PRIu64 " cannot be read; chain from %" PRIu32 " cut", cluster, first);
            break;
        }
        if (fat.end_of_chain(next)) break;
        if (!valid_cluster(*g, next)) {
            QV_LOG(QV_LOG_UNUSUAL, 2, kModule,
                   "cluster %" PRIu64 " of the chain from %" PRIu32 " points to %#" PRIx32
                   ", not a cluster of the volume; chain cut",
                   cluster, first, next);
            break;
        }
        cluster = next;
    }
    return runs;
}

bool cluster_free(qv_file_system_init_info* inst, uint64_t cluster) {
    const qv_block_info run{0, 1, cluster};
    return run_free_answer(inst, &run) == 1;
}

std::vector<qv_block_info> deleted_runs(qv_file_system_init_info* inst, uint32_t first, uint64_t size) {
    std::vector<qv_block_info> runs;
    const Geometry* g = geometry_of(inst);
    if (g == nullptr || size == 0 || !valid_cluster(*g, first) || !cluster_free(inst, first)) return runs;
    uint64_t need = (size + g->cluster_bytes - 1) / g->cluster_bytes;
    const uint64_t last = uint64_t{g->cluster_count} + 1;
    // The free-run list is sorted: walk it from the run holding the first
    // cluster (the question above has waited for the builder).
    if (inst->bitmap_lock.lock_ops == nullptr) return runs;
    qv_lock_enter(&inst->bitmap_lock);
    for (const qv_bit_run* free_run = find_free_run(inst, first, 1); free_run != nullptr && need > 0;
         free_run = free_run->next) {
        uint64_t from = std::max<uint64_t>(free_run->start, first);
        const uint64_t to = std::min<uint64_t>(free_run->start + free_run->count, last + 1);
        for (; from < to && need > 0; ++from, --need) append(runs, from);
    }
    qv_lock_leave(&inst->bitmap_lock);
    return runs;
}

std::vector<qv_block_info> file_runs(qv_file_system_init_info* inst, uint32_t first, uint64_t size, bool deleted) {
    const Geometry* g = geometry_of(inst);
    if (g == nullptr) return {};
    if (deleted) return deleted_runs(inst, first, size);
    // A live file's chain needs no more clusters than its size; a folder
    // (size 0) no more than the largest folder.
    const uint64_t limit = size != 0 ? (size + g->cluster_bytes - 1) / g->cluster_bytes
                                     : std::max<uint64_t>(1, kMaxFolderBytes / g->cluster_bytes);
    return chain_runs(inst, first, limit);
}

}  // namespace fat
