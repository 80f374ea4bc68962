/*
 * Checks the recursive lock and the thread starter against real threads. A Contender tries to
 * enter a lock that the test already holds, and its atomic flags tell the test how far it got. The
 * lock tests also follow a lock through creation, deletion and creation on first use. The thread
 * test compares the id returned at the start with the one the thread sees itself.
 */
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "corehub.h"
#include "qv_lock.h"

namespace {

// Enters the lock on a thread of its own and reports when it got in.
struct Contender {
    qv_lock* lock;
    std::atomic<bool> entered{false};
    // Set after the lock has been left. Tests wait for this flag and not for entered, because the
    // lock may be deleted only when the thread no longer uses it.
    std::atomic<bool> done{false};

    static uint32_t run(void* raw) {
        auto* self = static_cast<Contender*>(raw);
        qv_lock_enter(self->lock);
        self->entered = true;
        qv_lock_leave(self->lock);
        self->done = true;
        return 0;
    }
};

bool wait_for(const std::atomic<bool>& flag) {
    // Polls for about 5 seconds at most (1000 * 5 ms), so a lock that is never released fails the
    // test and does not hang it.
    for (int i = 0; i < 1000 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return flag;
}

}  // namespace

TEST(Lock, EnteredTwiceAndLeftTwiceIsFreeForOtherThreads) {
    qv_lock lock = {};
    ASSERT_EQ(qv_create_lock(&lock), &lock);
    ASSERT_NE(lock.lock_ops, nullptr);
    qv_lock_enter(&lock);
    qv_lock_enter(&lock);  // re-entry by the owner

    Contender contender{&lock};
    ASSERT_NE(qv_start_thread(nullptr, Contender::run, &contender), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(contender.entered) << "another thread got in while the owner held the lock";

    qv_lock_leave(&lock);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(contender.entered) << "one leave released a lock entered twice";
    qv_lock_leave(&lock);
    EXPECT_TRUE(wait_for(contender.done));
    qv_lock_delete(&lock);
}

TEST(Lock, DeletedLockCanBeCreatedAgainAndNullCreatesAHeapLock) {
    qv_lock lock = {};
    qv_create_lock(&lock);
    qv_lock_delete(&lock);
    EXPECT_EQ(lock.lock_ops, nullptr);
    qv_lock_leave(&lock);  // not initialised: skipped
    qv_lock_enter(&lock);  // created in place on first use
    ASSERT_NE(lock.lock_ops, nullptr);
    qv_lock_leave(&lock);
    qv_lock_delete(&lock);

    qv_lock* heap = qv_create_lock(nullptr);
    ASSERT_NE(heap, nullptr);
    qv_lock_enter(heap);
    qv_lock_leave(heap);
    qv_lock_delete(heap);
    // Deleting the lock does not release its memory; a lock from qv_create_lock(nullptr) is freed
    // separately.
    qv_free(heap);
}

TEST(ThreadStart, RunsWithoutItsHandleAndReportsItsThreadId) {
    // Static, so that the lambda can use it without a capture and still convert to a plain
    // function pointer.
    static std::atomic<uint32_t> seen_id{0};
    auto entry = [](void*) -> uint32_t {
        seen_id = static_cast<uint32_t>(syscall(SYS_gettid));
        return 0;
    };
    uint32_t id = qv_start_thread(nullptr, entry, nullptr);
    ASSERT_NE(id, 0u);
    for (int i = 0; i < 1000 && seen_id == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(seen_id.load(), id);

    qv_thread_handle handle = 0;
    // Must follow the check of seen_id, since this second thread stores its own id there.
    EXPECT_NE(qv_start_thread(&handle, entry, nullptr), 0u);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(qv_start_thread(&handle, nullptr, nullptr), 0u);
}
