// Operation threads: a long operation (scan, load, recovery, partition or
// format operation) runs the function_class entry its request names on a
// detached thread of its own, with a copy of the request that the thread
// frees when the function returns.
#include <cstring>

#include "ui_internal.h"

namespace {

constexpr const char* kThreadFunction = "solution_function_thread()";

uint32_t run_operation(void* param) { return solution_function_thread(param); }

}  // namespace

namespace hub {

int start_operation(uintptr_t /*reserved*/, exandp_info* request) {
    qv_solution_function* function_class = qv_get_solution_function();
    // A request shorter than its own header would leave the copy's data
    // pointer outside the copy.
    if (request == nullptr || function_class == nullptr || request->size < sizeof(exandp_info)) {
        qv_log_error_write(QV_LOG_MISSING, 0, kModule, kThreadFunction,
                           "qv_get_solution_function() == %p or exandp_info->size = %d,system of serious error!",
                           reinterpret_cast<void*>(function_class), request ? static_cast<int>(request->size) : 0);
        return QV_START_REFUSED;
    }
    if (request->class_tpye >= QV_FUNCTION_CLASSES || function_class[request->class_tpye] == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, kModule, kThreadFunction, "Does not support the %d tpye proc!",
                           static_cast<int>(request->class_tpye));
        return QV_START_REFUSED;
    }
    auto* copy = static_cast<exandp_info*>(qv_malloc(request->size));
    if (copy == nullptr) {
        qv_log_error_write(QV_LOG_ALLOC, 0, kModule, kThreadFunction, "qv_malloc(%u) fail, request not started!",
                           request->size);
        return QV_START_REFUSED;
    }
    std::memcpy(copy, request, request->size);
    copy->data = reinterpret_cast<uint8_t*>(copy) + sizeof(exandp_info);
    if (qv_start_thread(nullptr, run_operation, copy) == 0) {
        qv_log_error_write(QV_LOG_MISSING, 0, kModule, kThreadFunction,
                           "no thread for the %d tpye proc, request not started!",
                           static_cast<int>(request->class_tpye));
        qv_free(copy);
        return QV_START_REFUSED;
    }
    return QV_START_STARTED;
}

}  // namespace hub

extern "C" QV_EXPORT uint32_t solution_function_thread(void* request_copy) {
    auto* request = static_cast<exandp_info*>(request_copy);
    if (request == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, hub::kModule, kThreadFunction, "pParam == %p system of serious error!",
                           request_copy);
        return 0;
    }
    qv_solution_function* function_class = qv_get_solution_function();
    qv_solution_function function = nullptr;
    if (function_class != nullptr && request->class_tpye < QV_FUNCTION_CLASSES) {
        function = function_class[request->class_tpye];
    }
    if (function == nullptr) {
        qv_log_error_write(QV_LOG_MISSING, 0, hub::kModule, kThreadFunction,
                           "qv_get_solution_function == %p or function_class[exandp_info->class_tpye] == %p system "
                           "of serious error!",
                           reinterpret_cast<void*>(function_class), reinterpret_cast<void*>(function));
        qv_free(request);
        return 0;
    }
    int result = function(request->data, request->method);
    qv_free(request);
    return static_cast<uint32_t>(result);
}
