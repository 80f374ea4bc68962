// Scan control: the GUI thread pauses, resumes and stops a scan; the
// scanning thread polls qv_is_exit_scan between units of work.
//
// A pause is a lock held by the GUI thread: the scanning thread that polls
// while paused blocks on that lock until the GUI thread resumes or stops,
// both of which release it. The lock is thread-owned, so pause, resume and
// stop must come from the same thread. The state word is read by the
// scanning thread while the GUI thread writes it, hence atomic access.
#include <atomic>

#include "ui_internal.h"

namespace {

uint32_t load_state(const qv_scan_state* state) {
    return std::atomic_ref<const uint32_t>(state->state).load(std::memory_order_acquire);
}

void store_state(qv_scan_state* state, uint32_t value) {
    std::atomic_ref<uint32_t>(state->state).store(value, std::memory_order_release);
}

// The control's scan state with its lock created, or null, logged as the
// scan not being `done` ("paused", "resumed", "stopped").
qv_scan_state* checked_state(scan_control* control, const char* done) {
    if (control == nullptr || control->lock_info == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, hub::kModule, "scan not %s: %s", done,
               control == nullptr ? "no scan control given" : "the scan control has no scan state");
        return nullptr;
    }
    qv_scan_state* state = control->lock_info;
    if (state->lock.lock_ops == nullptr) qv_create_lock(&state->lock);
    return state;
}

uint32_t get_state(scan_control* control) {
    if (control == nullptr || control->lock_info == nullptr) return 0;
    return load_state(control->lock_info);
}

void qv_set_scan_pause(scan_control* control) {
    qv_scan_state* state = checked_state(control, "paused");
    if (state == nullptr || load_state(state) != QV_SCAN_RUNNING) return;
    // Take the lock before publishing the pause, so that a scanning thread
    // which sees "paused" always finds the lock held.
    qv_lock_enter(&state->lock);
    store_state(state, QV_SCAN_PAUSED);
}

void qv_set_scan_paly(scan_control* control) {
    qv_scan_state* state = checked_state(control, "resumed");
    if (state == nullptr || load_state(state) != QV_SCAN_PAUSED) return;
    store_state(state, QV_SCAN_RUNNING);
    qv_lock_leave(&state->lock);
}

void qv_set_scan_stop(scan_control* control) {
    qv_scan_state* state = checked_state(control, "stopped");
    if (state == nullptr) return;
    switch (load_state(state)) {
        case QV_SCAN_PAUSED:
            // The blocked scanning thread wakes and sees the stop.
            store_state(state, QV_SCAN_STOPPED);
            qv_lock_leave(&state->lock);
            break;
        case QV_SCAN_RUNNING: store_state(state, QV_SCAN_STOPPED); break;
        default: break;  // stopped already: stop is final
    }
}

int destroy(scan_control* control) {
    if (control == nullptr) return 1;
    if (qv_scan_state* state = control->lock_info) {
        // Never delete a lock that is still held: a destroy while paused
        // first stops the scan, which releases the lock.
        if (state->lock.lock_ops != nullptr && load_state(state) == QV_SCAN_PAUSED) qv_set_scan_stop(control);
        qv_lock_delete(&state->lock);
        qv_free(state);
    }
    qv_free(control);
    return 1;
}

}  // namespace

extern "C" {

QV_EXPORT scan_control* qv_get_scan_control(void) {
    auto* state = static_cast<qv_scan_state*>(qv_malloc(sizeof(qv_scan_state)));
    if (state == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, hub::kModule, "no memory for a scan state: no scan control made");
        return nullptr;
    }
    auto* control = static_cast<scan_control*>(qv_malloc(sizeof(scan_control)));
    if (control == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, hub::kModule, "no memory for a scan control: no scan control made");
        qv_free(state);
        return nullptr;
    }
    qv_create_lock(&state->lock);
    state->state = QV_SCAN_RUNNING;
    control->get_state = get_state;
    control->qv_set_scan_stop = qv_set_scan_stop;
    control->qv_set_scan_paly = qv_set_scan_paly;
    control->qv_set_scan_pause = qv_set_scan_pause;
    control->destroy = destroy;
    control->lock_info = state;
    return control;
}

QV_EXPORT int qv_is_exit_scan(scan_control* control) {
    if (control == nullptr || control->lock_info == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, hub::kModule, "%s: the scan goes on",
               control == nullptr ? "no scan control given" : "the scan control has no scan state");
        return 0;
    }
    qv_scan_state* state = control->lock_info;
    if (load_state(state) == QV_SCAN_PAUSED) {
        // Blocks while the GUI thread holds the pause.
        qv_lock_enter(&state->lock);
        qv_lock_leave(&state->lock);
    }
    return load_state(state) == QV_SCAN_STOPPED ? 1 : 0;
}

}  // extern "C"
