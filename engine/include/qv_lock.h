/* The lock object and thread start utility carried by every engine library.
 * Each library links its own copy, so each has its own static lock_ops table. */
#pragma once

#include <pthread.h>

#include "qv_abi.h"

struct lock_ops;

/* A recursive, thread-owned lock. lock_ops is 0 while the lock is not
 * initialised; users create it in place before first use. */
typedef struct qv_lock {
    pthread_mutex_t section;
    const struct lock_ops* lock_ops;
} qv_lock;

typedef struct lock_ops {
    void (*init)(qv_lock* lock);
    void (*destroy)(qv_lock* lock); /* also sets lock_ops to 0 */
    void (*enter)(qv_lock* lock);
    void (*leave)(qv_lock* lock);
} lock_ops;

typedef uint32_t (*qv_thread_entry)(void* param);

/* A manual-reset event: threads wait until it is set (for example, until a
 * detached worker thread has finished). Zeroed storage is not initialised;
 * call qv_event_init first. */
typedef struct qv_event {
    pthread_mutex_t mutex;
    pthread_cond_t condition;
    uint32_t is_set;
    uint32_t initialised;
} qv_event;

#ifdef __cplusplus
extern "C" {
#endif

/* With null, allocates the record with qv_malloc (null when that fails).
 * Points lock_ops at this library's table and initialises the lock. */
qv_lock* qv_create_lock(qv_lock* lock);

/* Enter or leave through lock_ops; a lock that is not initialised is
 * created in place on enter, and leave skips a missing table. */
void qv_lock_enter(qv_lock* lock);
void qv_lock_leave(qv_lock* lock);
/* Delete when initialised; the storage may be created again later. */
void qv_lock_delete(qv_lock* lock);

/* Starts a detached thread with the default stack size running
 * entry(param); stores its handle through out (when not null) and returns
 * its thread id, or 0 when no thread could be started. */
uint32_t qv_start_thread(qv_thread_handle* out, qv_thread_entry entry, void* param);

void qv_event_init(qv_event* event); /* not set */
void qv_event_set(qv_event* event);  /* wakes every waiter, stays set */
void qv_event_reset(qv_event* event);
void qv_event_wait(qv_event* event); /* returns at once when set */
int qv_event_is_set(qv_event* event);
void qv_event_destroy(qv_event* event);

#ifdef __cplusplus
}
#endif
