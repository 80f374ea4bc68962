// A plug-in whose file-system entry point faults, for the fault-guard test.
#include "corehub.h"
#include "logsetup.h"

namespace {
int* volatile nowhere = nullptr;
}

extern "C" QV_EXPORT filesys* tp_fault_init(qv_config_entry*) {
    *nowhere = 1;  // a real access violation, not something the compiler can fold
    return nullptr;
}
