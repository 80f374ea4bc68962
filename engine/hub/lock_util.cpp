// Lock and thread utility linked into every engine library. Each library
// gets its own copy of the static operation table below.
#include "qv_lock.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <new>

#include "corehub.h"

namespace {

// Provides recursive locks, detached threads and events that stay set until reset, all built on
// pthreads. A lock carries a pointer to an operation table, and enter, leave and delete call
// through it, so a lock is worked by the code of the library that created it. A thread's starter
// and the new thread share one ThreadStart record until the id has been published. An event is a
// flag under a mutex, with a condition variable to wake its waiters.
void lock_init(qv_lock* lock) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive, so the thread that holds the lock can enter it again without blocking; each enter
    // then needs its own leave.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&lock->section, &attr);
    pthread_mutexattr_destroy(&attr);
}

void lock_destroy(qv_lock* lock) {
    pthread_mutex_destroy(&lock->section);
    // A null table pointer marks the lock as not created: a later leave or delete returns without
    // touching the mutex.
    lock->lock_ops = nullptr;
}

void lock_enter(qv_lock* lock) { pthread_mutex_lock(&lock->section); }
void lock_leave(qv_lock* lock) { pthread_mutex_unlock(&lock->section); }

const lock_ops library_lock_ops = {lock_init, lock_destroy, lock_enter, lock_leave};

// Handed to a new thread; the starter waits until the thread has published
// its id, then the thread owns (and frees) the record.
struct ThreadStart {
    qv_thread_entry entry;
    void* param;
    std::mutex mutex;
    std::condition_variable started;
    uint32_t id = 0;
    bool ready = false;
};

void* thread_trampoline(void* raw) {
    auto* start = static_cast<ThreadStart*>(raw);
    // Both values are copied out first, because the record may be gone by the time entry runs.
    qv_thread_entry entry = start->entry;
    void* param = start->param;
    {
        std::lock_guard<std::mutex> hold(start->mutex);
        start->id = static_cast<uint32_t>(syscall(SYS_gettid));
        start->ready = true;
        // Notifying with the mutex held keeps the starter, which needs that mutex to come out of
        // its wait, from deleting the record during the call.
        start->started.notify_one();
    }
    // After notify the starter deletes the record; touch it no more.
    entry(param);
    return nullptr;
}

}  // namespace

extern "C" qv_lock* qv_create_lock(qv_lock* lock) {
    if (lock == nullptr) {
        lock = static_cast<qv_lock*>(qv_malloc(sizeof(qv_lock)));
        if (lock == nullptr) return nullptr;
    }
    // The table must be in place before init is called through it. A block the caller passes in is
    // initialised whatever it holds, so it must not be a lock in use.
    lock->lock_ops = &library_lock_ops;
    lock->lock_ops->init(lock);
    return lock;
}

extern "C" void qv_lock_enter(qv_lock* lock) {
    if (lock == nullptr) return;
    if (lock->lock_ops == nullptr) qv_create_lock(lock);
    if (lock->lock_ops->enter != nullptr) lock->lock_ops->enter(lock);
}

extern "C" void qv_lock_leave(qv_lock* lock) {
    if (lock == nullptr || lock->lock_ops == nullptr || lock->lock_ops->leave == nullptr) return;
    lock->lock_ops->leave(lock);
}

// Destroys the mutex but leaves the memory to its owner, even when qv_create_lock allocated it.
extern "C" void qv_lock_delete(qv_lock* lock) {
    if (lock == nullptr || lock->lock_ops == nullptr || lock->lock_ops->destroy == nullptr) return;
    lock->lock_ops->destroy(lock);
}

// Returns the new thread's kernel id, or 0 when entry is null, memory runs out or the thread
// cannot be created. It blocks until the thread has published its id, but not until entry returns.
extern "C" uint32_t qv_start_thread(qv_thread_handle* out, qv_thread_entry entry, void* param) {
    if (entry == nullptr) return 0;
    auto* start = new (std::nothrow) ThreadStart{entry, param};
    if (start == nullptr) return 0;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, thread_trampoline, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        return 0;
    }
    if (out != nullptr) *out = static_cast<qv_thread_handle>(thread);
    uint32_t id;
    {
        std::unique_lock<std::mutex> hold(start->mutex);
        // The ready test covers a thread that published before this wait began, as well as
        // spurious wake-ups.
        start->started.wait(hold, [start] { return start->ready; });
        id = start->id;
    }
    delete start;
    return id;
}

extern "C" void qv_event_init(qv_event* event) {
    pthread_mutex_init(&event->mutex, nullptr);
    pthread_cond_init(&event->condition, nullptr);
    event->is_set = 0;
    event->initialised = 1;
}

extern "C" void qv_event_set(qv_event* event) {
    pthread_mutex_lock(&event->mutex);
    event->is_set = 1;
    pthread_cond_broadcast(&event->condition);
    pthread_mutex_unlock(&event->mutex);
}

extern "C" void qv_event_reset(qv_event* event) {
    pthread_mutex_lock(&event->mutex);
    event->is_set = 0;
    pthread_mutex_unlock(&event->mutex);
}

// Returns at once if the event is already set, and leaves the flag set, so one qv_event_set
// releases all waiters.
extern "C" void qv_event_wait(qv_event* event) {
    pthread_mutex_lock(&event->mutex);
    while (event->is_set == 0) pthread_cond_wait(&event->condition, &event->mutex);
    pthread_mutex_unlock(&event->mutex);
}

extern "C" int qv_event_is_set(qv_event* event) {
    pthread_mutex_lock(&event->mutex);
    int set = event->is_set != 0;
    pthread_mutex_unlock(&event->mutex);
    return set;
}

extern "C" void qv_event_destroy(qv_event* event) {
    if (event->initialised == 0) return;
    pthread_cond_destroy(&event->condition);
    pthread_mutex_destroy(&event->mutex);
    event->initialised = 0;
}
