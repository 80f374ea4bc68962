// Runs one scan on its engine thread and waits for the finished notice. The
// engine's notices arrive on engine threads; this thread only waits, draws
// the progress line and turns Ctrl-C into a stop through the scan control.
#include "scan_run.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace cli {
namespace {

std::atomic<unsigned> interrupts{0};
std::atomic<bool> terminate_requested{false};

void on_signal(int signal_number) {
    if (signal_number == SIGTERM) {
        terminate_requested = true;
    } else {
        interrupts.fetch_add(1);
    }
}

struct Watch {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    uint8_t end_detail = 0;
    uint64_t total = 0;
    uint64_t done = 0;
    uint64_t announced = 0;

    static void notice(qv_info_to_ui* info) {
        auto* self = reinterpret_cast<Watch*>(info->user);
        std::lock_guard<std::mutex> hold(self->mutex);
        switch (info->code >> 4) {
            case QV_NOTICE_FOUND: ++self->announced; break;
            case QV_NOTICE_PROGRESS:
                self->total = info->total;
                self->done = info->done;
                break;
            case QV_NOTICE_FINISHED:
                self->finished = true;
                self->end_detail = info->code & 0x0F;
                break;
            default: break;
        }
        self->changed.notify_all();
    }
};

std::string clock_text(uint64_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%02llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
    return text;
}

void draw_progress(const Watch& watch, std::chrono::steady_clock::time_point start) {
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    unsigned percent = watch.total ? static_cast<unsigned>(watch.done * 100 / watch.total) : 0;
    std::string left = "--:--";
    if (watch.done > 0 && watch.total > watch.done) {
        left = clock_text(static_cast<uint64_t>(elapsed) * (watch.total - watch.done) / watch.done);
    }
    std::fprintf(stderr, "\r  %3u%%  %llu found  %s elapsed  %s left ", percent,
                 static_cast<unsigned long long>(watch.announced), clock_text(static_cast<uint64_t>(elapsed)).c_str(),
                 left.c_str());
    std::fflush(stderr);
}

}  // namespace

unsigned interrupt_count() { return interrupts.load(); }

bool termination_requested() { return terminate_requested.load(); }

void catch_interrupts() {
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

ScanOutcome run_scan(partition* entry, const ScanSettings& settings) {
    ScanOutcome outcome;
    ui_partition_interface* partitions = qv_get_ui_partition_interface();
    scan_control* control = qv_get_scan_control();
    // Without the recovery function nothing runs and no finished notice
    // would ever come: refuse rather than wait for it.
    qv_solution_function* functions = qv_get_solution_function();
    if (partitions == nullptr || control == nullptr || settings.path.size() > QV_SCAN_PATH_BYTES ||
        functions == nullptr || functions[0] == nullptr) {
        if (control != nullptr) control->destroy(control);
        return outcome;
    }

    // Engine threads may still be winding down after the finished notice:
    // what they can reach lives as long as the process.
    static Watch watch;
    qv_scan_operation operation = {};
    operation.header.class_tpye = 0;  // the recovery function
    operation.header.method = settings.method;
    operation.header.size = sizeof operation;
    operation.data.target = reinterpret_cast<uintptr_t>(partitions->par_info_of(entry));
    operation.request.mode = settings.mode;
    operation.request.control = control;
    operation.request.user = reinterpret_cast<uintptr_t>(&watch);
    operation.request.notify = Watch::notice;
    operation.request.path_length = static_cast<uint8_t>(settings.path.size());
    std::memcpy(operation.request.path, settings.path.data(), settings.path.size());
    operation.request.key = settings.key;

    bool show_progress = isatty(STDERR_FILENO) != 0;
    auto start = std::chrono::steady_clock::now();
    if (partitions->start_operation(0, &operation.header) != QV_START_STARTED) {
        control->destroy(control);  // nothing runs, and no finished notice will come
        return outcome;
    }
    bool stop_sent = false;
    {
        std::unique_lock<std::mutex> hold(watch.mutex);
        while (!watch.finished) {
            watch.changed.wait_for(hold, std::chrono::milliseconds(200));
            if ((interrupt_count() > 0 || termination_requested()) && !stop_sent) {
                control->qv_set_scan_stop(control);  // the scan ends and sends its finished notice
                stop_sent = true;
                if (show_progress) std::fprintf(stderr, "\r%60s\r", "");
                std::fprintf(stderr, "fennick-cli: stopping the scan; what it found so far is kept\n");
            }
            if (show_progress) draw_progress(watch, start);
        }
        outcome.announced = watch.announced;
        outcome.end_detail = watch.end_detail;
    }
    if (show_progress) std::fprintf(stderr, "\r%60s\r", "");
    outcome.finished = true;
    outcome.stopped = stop_sent;
    // The finished notice is the operation's last use of the control.
    control->destroy(control);
    return outcome;
}

}  // namespace cli
