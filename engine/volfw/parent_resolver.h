// The parent resolver: a thread that files entries whose folder is found
// later, and puts the rest into lost folders.
#pragma once

#include <cstdint>

#include "filesys.h"
#include "operations.h"

// The context of a parent resolver thread. The thread frees it when it ends.
struct ResolverContext {
    uint32_t state;  // 0 scanning, 1 scan finished, 2 final pass
    qv_lock l_lock;
    qv_file_system_init_info* file_systeminfo;
    qv_parent_filter filter;  // (entry, context) -> 0 attach, 1 wait, 2 lost; may be null
    scan_request* request;
    qv_event* done;  // set by the thread as it ends (owned by the starter)
};

// Thread body: places entries whose parent is unknown, into lost folders
// when their folder never turns up.
uint32_t resolve_parents_thread(void* context);

// What a scan keeps of the resolver it started.
struct qv_parent_resolver {
    ResolverContext* context;
    qv_event done;
};

// Starts a resolver for the instance; null when it could not be started.
qv_parent_resolver* start_parent_resolver(qv_file_system_init_info* inst, scan_request* request,
                                          qv_parent_filter filter);
// Tells the resolver that the scan has finished, waits for its final pass
// and frees what the scan kept.
void finish_parent_resolver(qv_parent_resolver* resolver);
