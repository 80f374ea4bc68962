// The deep scan: the search ranges of a partition (all of a raw partition,
// the free allocation units of a file system after its own scan), one
// carving run over them, and the carved files added to the partition's
// result tree, where the parent resolver files them under "LOST_FILE".
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bitmap_oper.h"
#include "carve_join.h"
#include "carve_loop.h"
#include "devio.h"
#include "kind_selection.h"
#include "raw_instance.h"

namespace {

constexpr const char* kModule = "rawcarve";

// Set when a deep scan was stopped during the file system's own scan.
std::atomic<bool> stopped_in_file_system_scan{false};

qv_dev_info* device_of(const par_info* par) {
    qv_dev_info** devices = qv_get_gold_dev();
    return devices != nullptr && par != nullptr && par->dev < QV_MAX_DEVICES ? devices[par->dev] : nullptr;
}

// Reads the device through the engine, never past its end. The carving
// workers take turns: the device record and its cache are not shared
// between threads.
class DeviceSource : public carve::ByteSource {
public:
    DeviceSource(qv_dev_info* device, sys_interface* si) : device_(device), si_(si) {}
    size_t read(uint64_t offset, uint8_t* buffer, size_t length) override {
        if (offset >= device_->size) return 0;
        length = static_cast<size_t>(std::min<uint64_t>(length, device_->size - offset));
        take_turn();
        std::lock_guard lock(mutex_, std::adopt_lock);
        // Carving reads each byte once: none of it is worth keeping in the
        // device cache.
        std::atomic_ref<uint16_t>(device_->flags)
            .fetch_and(static_cast<uint16_t>(~(QV_DEV_CACHE_KEEP | QV_DEV_FORCED | QV_DEV_FILL_ON_READ)));
        return si_->dev_oper->dev_read(device_, buffer, static_cast<uint32_t>(length), offset);
    }

private:
    // A read from the page cache takes tens of microseconds: a worker
    // waiting for it spins that long before it sleeps, since waking a
    // sleeping thread costs more than that on some machines (it shows on
    // virtual ones). Reads from a slow disk still let it sleep.
    void take_turn() {
        for (int spin = 0; spin < kSpins; ++spin) {
            if (mutex_.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        mutex_.lock();
    }
    static constexpr int kSpins = 4096;

    qv_dev_info* device_;
    sys_interface* si_;
    std::mutex mutex_;
};

// Carving threads: one per processor, up to four (the device reads are taken
// in turns, so more would wait for them).
unsigned carving_workers() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

void collect_range(void* context, uint64_t start, uint64_t length) {
    static_cast<std::vector<carve::Range>*>(context)->push_back(carve::Range{start, start + length - 1});
}

// The device byte ranges to carve: the free allocation units of a file
// system, or the whole partition when it keeps no allocation map.
std::vector<carve::Range> build_search_list(qv_file_system_init_info* inst, const qv_dev_info* device) {
    std::vector<carve::Range> ranges;
    if (visit_free_byte_ranges(inst, device->size, collect_range, &ranges)) return ranges;
    const par_info* par = inst->partition;
    const uint64_t start = par->start + par->par_volume->data_offset;
    uint64_t end = par->start + par->length;
    if (end > device->size) end = device->size;
    if (end > start) ranges.push_back(carve::Range{start, end - 1});
    return ranges;
}

// Receives the loop's files and progress for one deep scan.
class TreeSink : public carve::CarveSink {
public:
    TreeSink(qv_file_system_init_info* inst, scan_request* request, carve::SerialTable* serials)
        : inst_(inst), request_(request), serials_(serials), session_(inst, request) {}

    bool start();
    void end(bool stopped);

    bool stop_requested() override { return qv_is_exit_scan(request_->control) != 0; }
    void progress(uint64_t bytes) override;
    void finished(const carve::CarveFile& file, std::span<const carve::Run> runs) override;
    // After the walk: each broken file whose kind can find its rest is
    // joined to it where it is found; files carved out of a file so joined
    // are dropped; then the files held are added.
    void join_held(carve::ByteSource& source, uint32_t block, std::span<const carve::Range> ranges, bool stopped);
    void in_worker(const std::function<void()>& body) override {
        QvGuard guard("qv_raw_deep_scan worker");
        body();
    }

private:
    struct Held {
        carve::CarveFile file;
        std::vector<carve::Run> runs;
        bool joined = false;
    };
    void add(const carve::CarveFile& file, std::span<const carve::Run> runs);

    qv_file_system_init_info* inst_;
    scan_request* request_;
    carve::SerialTable* serials_;
    ScanSession session_;
    // Broken files, and the files found within their reach, are held until
    // the walk ends: a broken file's rest may lie under files found later.
    std::vector<Held> held_;
    // Files that start at or beyond this device offset lie behind the reach
    // of every broken file held (its break, the distance its rest is looked
    // for in, and the length of most rests), so they are listed at once.
    static constexpr uint64_t kRestReach = 64u << 20;
    uint64_t horizon_ = 0;
    // The pieces of the whole files of kinds with a signature (text found
    // without one may be a broken file's rest read as text).
    std::vector<carve::Run> claimed_;
    uint64_t reported_ = 0;
    uint64_t step_ = 1;  // bytes of work between two progress notices
    std::vector<qv_block_info> blocks_;
};

bool TreeSink::start() {
    // What an earlier scan of this tree announced is not announced again;
    // a tree without entries gets its root first.
    ScanSession::Options options;
    options.skip_existing = true;
    options.resolver = true;
    qv_lock_enter(&inst_->tree_lock);
    const bool empty = inst_->tree_head->next == inst_->tree_head;
    qv_lock_leave(&inst_->tree_lock);
    if (empty) options.root_id = inst_->hooks.root_id;
    if (!session_.start(options)) return false;
    // Each notice wakes the front end's thread: one per 1/500 of the work,
    // 16 MiB apart at least and 64 MiB at most, is smooth enough and costs
    // nothing next to the reading.
    step_ = std::min<uint64_t>(std::max<uint64_t>(request_->total / 500, 16u << 20), 64u << 20);
    reported_ = request_->done;
    return true;
}

void TreeSink::progress(uint64_t bytes) {
    request_->done += bytes;
    if (request_->done - reported_ < step_) return;
    reported_ = request_->done;
    send_notice(request_, QV_NOTICE_PROGRESS << 4, request_->total, request_->done, nullptr);
}

void TreeSink::finished(const carve::CarveFile& file, std::span<const carve::Run> runs) {
    const bool broken = file.broken_at != 0 && file.join_test != nullptr;
    if (!broken && !file.kind->kind->signatures.empty()) claimed_.insert(claimed_.end(), runs.begin(), runs.end());
    const uint64_t start = runs.empty() ? file.start : runs.front().start;
    if (broken) {
        horizon_ = std::max(horizon_, start + file.broken_at + carve::JoinSpace::kMaxDistance + kRestReach);
    } else if (held_.empty() || start >= horizon_) {
        // Beyond the reach of every broken file held: no rest holds it.
        add(file, runs);
        return;
    }
    Held held{file, std::vector<carve::Run>(runs.begin(), runs.end())};
    held.file.decoder = nullptr;  // freed by the loop; join tests use none
    held.file.release = nullptr;
    held_.push_back(std::move(held));
}

namespace {

bool inside(std::span<const carve::Run> runs, const carve::Run& piece) {
    return std::all_of(runs.begin(), runs.end(), [&](const carve::Run& run) {
        return run.start >= piece.start && run.start + run.length <= piece.start + piece.length;
    });
}

}  // namespace

void TreeSink::join_held(carve::ByteSource& source, uint32_t block, std::span<const carve::Range> ranges,
                         bool stopped) {
    std::sort(claimed_.begin(), claimed_.end(),
              [](const carve::Run& a, const carve::Run& b) { return a.start < b.start; });
    std::vector<carve::Run> joined;  // pieces of the joined files
    for (Held& held : held_) {
        if (stopped || held.file.broken_at == 0 || held.file.join_test == nullptr || held.runs.empty()) continue;
        const uint64_t first = held.runs.front().start;
        auto range = std::find_if(ranges.begin(), ranges.end(),
                                  [first](const carve::Range& r) { return r.start <= first && first <= r.end; });
        if (range == ranges.end()) continue;
        std::vector<carve::Run> pieces;
        const carve::JoinSpace space(source, claimed_, block, first, range->end + 1, ranges.back().end + 1);
        if (!carve::join_broken(&held.file, &pieces, space)) continue;
        joined.insert(joined.end(), pieces.begin(), pieces.end());
        held.runs = std::move(pieces);
        held.joined = true;
    }
    for (const Held& held : held_) {
        const bool read_out_of_a_joined_file =
            !held.joined && held.runs.size() == 1 &&
            std::any_of(joined.begin(), joined.end(), [&](const carve::Run& piece) { return inside(held.runs, piece); });
        if (!read_out_of_a_joined_file) add(held.file, held.runs);
    }
    held_.clear();
}

void TreeSink::add(const carve::CarveFile& file, std::span<const carve::Run> runs) {
    const std::string extension = file.extension != nullptr ? file.extension : "";
    const uint32_t unit = 1u << inst_->unit_shift;
    blocks_.clear();
    for (const carve::Run& run : runs) {
        blocks_.push_back(qv_block_info{0, (run.length + unit - 1) / unit, unit_at_device_offset(inst_, run.start)});
    }
    qv_scan_file_info entry = {};
    entry.type = QV_ENTRY_DELETED_FILE;
    // A file whose structure broke before its end is kept as far as it was
    // proven good, and shown as broken.
    entry.flags = (file.broken_at != 0 ? QV_FLAG_WAR : QV_FLAG_INTACT_HINT) | QV_FLAG_RUNS_COMPLETE | QV_FLAG_EXT_NAME;
    entry.name_len = static_cast<uint8_t>(std::min<size_t>(extension.size(), 255));
    entry.file_block_sec = static_cast<uint16_t>(blocks_.size());
    entry.record_len = qv_packed_record_len(entry.name_len, entry.file_block_sec);
    entry.file_serial = serials_->take(extension);
    entry.file_id = QV_ID_UNKNOWN;
    entry.parent_id = QV_ID_UNKNOWN;
    entry.size = file.size;
    session_.add(entry, extension.data(), blocks_.data());
}

void TreeSink::end(bool stopped) {
    // Files found before a stop are kept: the accumulator is published whole.
    session_.publish();
    if (stopped) send_notice(request_, QV_NOTICE_PROGRESS << 4, 0, request_->total, nullptr);
    session_.finish();
    const uint64_t partition_size = inst_->partition->length;
    request_->done = partition_size;
    send_notice(request_, QV_NOTICE_FINISHED << 4, 0, partition_size, nullptr);
}

// Builds the signature index of the enabled kinds.
struct RunTables {
    std::vector<carve::KindStat> stats;
    carve::SignatureIndex index;
};

void build_run_tables(const std::vector<carve::KindChoice>& choices, RunTables* tables) {
    uint32_t enabled = 0;
    for (const carve::KindChoice& choice : choices) enabled += choice.enabled != 0 ? 1 : 0;
    tables->stats.reserve(enabled);  // signatures point into it: no reallocation
    for (const carve::KindChoice& choice : choices) {
        if (choice.enabled == 0) continue;
        tables->stats.push_back(carve::KindStat{0, choice.kind, static_cast<uint32_t>(tables->stats.size())});
        const carve::KindStat* stat = &tables->stats.back();
        if (choice.kind->signatures.empty()) {
            tables->index.add_signature(0, nullptr, 0, choice.kind->header_test, stat);
        }
        for (const carve::SignatureDef& sig : choice.kind->signatures) {
            tables->index.add_signature(sig.offset, sig.bytes, sig.length, choice.kind->header_test, stat);
        }
    }
    tables->index.build();
}

std::string front_end_kinds() {
    const uint32_t length = qv_get_carve_kinds(nullptr, 0);
    if (length == 0) return {};
    std::vector<char> buffer(length + 1);
    // The list can change between the two calls: take what the second gives.
    const uint32_t now = qv_get_carve_kinds(buffer.data(), length + 1);
    return now <= length ? std::string(buffer.data(), now) : std::string();
}

// One carving run over `ranges` into the tree of `inst`.
void carve_into_tree(qv_file_system_init_info* inst, scan_request* request, const std::vector<carve::Range>& ranges,
                     carve::SerialTable* serials, qv_dev_info* device) {
    const uint32_t started = inst->sys_func != nullptr ? inst->sys_func->elapsed_ms() : 0;
    const std::vector<carve::KindChoice> choices =
        carve::load_kind_selection(carve::kind_table(), carve::selection_file_path(), front_end_kinds());
    RunTables tables;
    build_run_tables(choices, &tables);
    serials->restart();

    uint32_t block_size = inst->block_size != 0 ? inst->block_size : device->sector_size;
    if (request->done == 0) request->total = inst->partition->length;
    TreeSink sink(inst, request, serials);
    if (!sink.start()) {
        QV_LOG(QV_LOG_ALLOC, 4, kModule, "no memory for the tree of the deep scan; nothing is carved");
        return;
    }
    DeviceSource source(device, *qv_get_gold_sys_interface());
    const carve::LoopOutcome outcome =
        carve::carve_ranges(ranges, block_size, tables.index, source, sink, carving_workers());
    sink.join_held(source, block_size, ranges, outcome.stopped);
    if (inst->sys_func != nullptr) {
        QV_LOG(QV_LOG_MILESTONE, 2, kModule,
               "partition size = %" PRIX64 ", partition block size = %d, %" PRIu64 " files carved in %u ms",
               inst->partition->length, static_cast<int>(block_size), outcome.files,
               inst->sys_func->elapsed_ms() - started);
    } else {
        QV_LOG(QV_LOG_BAD_SELECTOR, 2, kModule, "the instance has no system functions; the deep scan is not timed");
    }
    sink.end(outcome.stopped);
}

void deep_scan_partition(qv_file_system_init_info* inst, scan_request* request, qv_dev_info* device) {
    const uint32_t type = static_cast<uint32_t>(inst->methods->type);
    if (type == QV_FS_RAW) {
        std::vector<carve::Range> ranges = build_search_list(inst, device);
        carve_into_tree(inst, request, ranges, carve::serials_of(inst), device);
        return;
    }
    request->total = inst->partition->length;
    if (inst->methods->scan != nullptr) {
        inst->methods->scan(inst, request);
        if (qv_is_exit_scan(request->control)) {
            stopped_in_file_system_scan = true;
            return;
        }
    }
    // Carved files are announced and filed for the whole tree.
    request->target_id = tree_root_id(inst);
    std::vector<carve::Range> ranges = build_search_list(inst, device);
    uint64_t free_bytes = 0;
    for (const carve::Range& range : ranges) free_bytes += range.end - range.start + 1;
    request->done = inst->partition->length > free_bytes ? inst->partition->length - free_bytes : 0;
    // The raw instance of the partition keeps the serial numbers; the
    // carved files join the file system's own tree, under its own lock.
    qv_file_system_init_info* raw = carve::raw_instance_for(inst->partition);
    if (raw == nullptr) {
        QV_LOG(QV_LOG_MISSING, 4, kModule,
               "no carving instance for the partition at %" PRIu64 " (file system type %u); nothing is carved",
               inst->partition->start, type);
        return;
    }
    if (inst->tree_head == nullptr) {
        QV_LOG(QV_LOG_MISSING, 4, kModule, "the file system's tree was released; nothing is carved");
        return;
    }
    carve_into_tree(inst, request, ranges, carve::serials_of(raw), device);
}

}  // namespace

namespace carve {

SerialTable* serials_of(qv_file_system_init_info* raw) { return reinterpret_cast<RawInstance*>(raw)->serials; }

}  // namespace carve

int qv_raw_deep_scan(void* init_data, void* request_data) {
    QvGuard guard("qv_raw_deep_scan");
    auto* inst = static_cast<qv_file_system_init_info*>(init_data);
    auto* request = static_cast<scan_request*>(request_data);
    stopped_in_file_system_scan = false;
    qv_dev_info* device = inst != nullptr ? device_of(inst->partition) : nullptr;
    if (inst == nullptr || inst->partition == nullptr || inst->partition->par_volume == nullptr || device == nullptr ||
        inst->methods == nullptr) {
        QV_LOG(QV_LOG_MISSING, 2, kModule, "%s",
               inst == nullptr || inst->partition == nullptr ? "no mounted partition given"
                                                             : "the partition's device is not in the device table");
        return 0;
    }
    if (request == nullptr) {
        QV_LOG(24, 4, kModule, "no request given; nothing is carved");
        return 0;
    }
    deep_scan_partition(inst, request, device);
    if (stopped_in_file_system_scan && request->notify != nullptr) {
        send_notice(request, QV_NOTICE_FINISHED << 4, 0, inst->partition->length, nullptr);
    }
    return 1;
}
