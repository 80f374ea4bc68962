// Operation threads: a long operation (scan, load, recovery, partition or
// format operation) runs the function_class entry its request names on a
// detached thread of its own, with a copy of the request that the thread
// frees when the function returns.
#include <cstring>

#include "ui_internal.h"

namespace {

// Checks a request, copies it to the heap and runs the copy on a new thread, which enters through
// run_operation. The copy belongs to start_operation until the thread exists, and from then on to
// solution_function_thread, which frees it. The caller learns only whether the thread started: the
// operation's own result ends with the thread, whose entry wrapper drops it.
uint32_t run_operation(void* param) { return solution_function_thread(param); }

}  // namespace

namespace hub {

int start_operation(uintptr_t /*reserved*/, exandp_info* request) {
    qv_solution_function* function_class = qv_get_solution_function();
    // A request shorter than its own header would leave the copy's data
    // pointer outside the copy.
    if (request == nullptr || function_class == nullptr || request->size < sizeof(exandp_info)) {
        if (request == nullptr) {
            QV_LOG(QV_LOG_MISSING, 0, kModule, "operation not started: no request given");
        } else if (function_class == nullptr) {
            QV_LOG(QV_LOG_MISSING, 0, kModule, "operation not started: the operation table is not set up");
        } else {
            QV_LOG(QV_LOG_MISSING, 0, kModule,
                   "operation not started: the request is %u bytes, shorter than its %u-byte header",
                   static_cast<unsigned>(request->size), static_cast<unsigned>(sizeof(exandp_info)));
        }
        return QV_START_REFUSED;
    }
    // The range test must come first, as class_tpye is used as an index into the table right after
    // it.
    if (request->class_tpye >= QV_FUNCTION_CLASSES || function_class[request->class_tpye] == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, kModule, "operation not started: no operation of class %u is installed",
               static_cast<unsigned>(request->class_tpye));
        return QV_START_REFUSED;
    }
    auto* copy = static_cast<exandp_info*>(qv_malloc(request->size));
    if (copy == nullptr) {
        QV_LOG(QV_LOG_ALLOC, 0, kModule, "operation not started: no memory for a %u-byte copy of the request",
               static_cast<unsigned>(request->size));
        return QV_START_REFUSED;
    }
    std::memcpy(copy, request, request->size);
    // The memcpy also brought over the caller's data pointer. The payload follows the header, so
    // with a 100-byte payload data now points at the first of those 100 bytes inside the copy, and
    // the caller may reuse its request.
    copy->data = reinterpret_cast<uint8_t*>(copy) + sizeof(exandp_info);
    if (qv_start_thread(nullptr, run_operation, copy) == 0) {
        QV_LOG(QV_LOG_MISSING, 0, kModule, "operation of class %u not started: no thread could be had",
               static_cast<unsigned>(request->class_tpye));
        // No thread took the copy, so it is still owned here.
        qv_free(copy);
        return QV_START_REFUSED;
    }
    return QV_START_STARTED;
}

}  // namespace hub

// Takes ownership of request_copy and frees it on every path with a non-null request, so it must
// come from qv_malloc and must not be used by the caller afterwards.
extern "C" QV_EXPORT uint32_t solution_function_thread(void* request_copy) {
    auto* request = static_cast<exandp_info*>(request_copy);
    if (request == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, hub::kModule, "no request given: nothing run");
        return 0;
    }
    qv_solution_function* function_class = qv_get_solution_function();
    qv_solution_function function = nullptr;
    // The class is checked again because this function is exported and can be called without
    // start_operation's checks.
    if (function_class != nullptr && request->class_tpye < QV_FUNCTION_CLASSES) {
        function = function_class[request->class_tpye];
    }
    if (function == nullptr) {
        QV_LOG(QV_LOG_MISSING, 0, hub::kModule, "operation of class %u not run: %s",
               static_cast<unsigned>(request->class_tpye),
               function_class == nullptr ? "the operation table is not set up"
                                         : "no operation of that class is installed");
        qv_free(request);
        return 0;
    }
    int result = function(request->data, request->method);
    qv_free(request);
    // A negative result wraps: -1 comes back as 4294967295.
    return static_cast<uint32_t>(result);
}
