// Scan control with real threads: the test's main thread plays the GUI
// thread (pause, resume, stop); a second thread plays the scanner polling
// qv_is_exit_scan.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "ui_fixtures.h"

using namespace std::chrono_literals;
using ui_fixtures::contains;
using ui_fixtures::logged;

namespace {

// A scanner thread that polls once and reports what it was told.
struct Scanner {
    explicit Scanner(scan_control* control)
        : result(done.get_future()), thread([this, control] { done.set_value(qv_is_exit_scan(control)); }) {}
    ~Scanner() { thread.join(); }
    bool blocked() { return result.wait_for(100ms) == std::future_status::timeout; }
    // Waits for the answer; a scanner still blocked after a generous wait
    // is released by force so that the test fails instead of hanging.
    int answer(scan_control* control) {
        if (result.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "scanner still blocked";
            control->qv_set_scan_stop(control);
            for (int i = 0; i < 8; ++i) qv_lock_leave(&control->lock_info->lock);
        }
        return result.get();
    }
    std::promise<int> done;
    std::future<int> result;
    std::thread thread;
};

}  // namespace

TEST(ScanControl, PauseTwiceThenOneResumeReleasesTheScanner) {
    scan_control* control = qv_get_scan_control();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->get_state(control), uint32_t{QV_SCAN_RUNNING});
    control->qv_set_scan_pause(control);
    control->qv_set_scan_pause(control);  // paused already: nothing more is held
    EXPECT_EQ(control->get_state(control), uint32_t{QV_SCAN_PAUSED});
    {
        Scanner scanner(control);
        EXPECT_TRUE(scanner.blocked());
        control->qv_set_scan_paly(control);
        EXPECT_EQ(scanner.answer(control), 0);
    }
    EXPECT_EQ(control->get_state(control), uint32_t{QV_SCAN_RUNNING});
    EXPECT_EQ(qv_is_exit_scan(control), 0);  // running: no wait
    EXPECT_EQ(control->destroy(control), 1);
}

TEST(ScanControl, StopWhileRunningIsSeenAtOnceAndIsFinal) {
    scan_control* control = qv_get_scan_control();
    control->qv_set_scan_stop(control);
    {
        Scanner scanner(control);
        EXPECT_EQ(scanner.answer(control), 1);
    }
    // Neither pause nor resume leaves the stopped state, and a pause must
    // not take the lock (a later poll would block for ever).
    control->qv_set_scan_pause(control);
    control->qv_set_scan_paly(control);
    EXPECT_EQ(control->get_state(control), uint32_t{QV_SCAN_STOPPED});
    {
        Scanner scanner(control);
        EXPECT_EQ(scanner.answer(control), 1);
    }
    EXPECT_EQ(control->destroy(control), 1);
}

TEST(ScanControl, StopWhilePausedWakesTheBlockedScannerWithStop) {
    scan_control* control = qv_get_scan_control();
    control->qv_set_scan_pause(control);
    {
        Scanner scanner(control);
        EXPECT_TRUE(scanner.blocked());
        control->qv_set_scan_stop(control);
        EXPECT_EQ(scanner.answer(control), 1);
    }
    EXPECT_EQ(control->get_state(control), uint32_t{QV_SCAN_STOPPED});
    EXPECT_EQ(control->destroy(control), 1);
}

TEST(ScanControl, DestroyWhilePausedReleasesThePause) {
    scan_control* control = qv_get_scan_control();
    control->qv_set_scan_pause(control);
    EXPECT_EQ(control->destroy(control), 1);  // ASan/TSan: no held lock is destroyed
}

TEST(ScanControl, MissingControlOrStateIsLoggedAndNeverStops) {
    scan_control bare = {};
    std::string log = logged([&] {
        EXPECT_EQ(qv_is_exit_scan(nullptr), 0);
        scan_control* control = qv_get_scan_control();
        control->qv_set_scan_pause(nullptr);
        control->qv_set_scan_paly(&bare);
        control->qv_set_scan_stop(&bare);
        control->destroy(control);
    });
    EXPECT_TRUE(contains(log, "MODE :corehub FUNC :qv_is_exit_scan() TYPE:10 PAR :0 no scan control given")) << log;
    // Each refused control call says which step did not happen and why.
    for (const char* logged :
         {"scan not paused: no scan control given", "scan not resumed: the scan control has no scan state",
          "scan not stopped: the scan control has no scan state"}) {
        EXPECT_TRUE(contains(log, std::string("MODE :corehub FUNC :checked_state() TYPE:10 PAR :0 ") + logged))
            << logged << "\n"
            << log;
    }
}
