// Fault guards: a per-thread stack of guard names and the handler of
// processor faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL). A fault while a guard
// is active writes the fault report and ends the process with exit status
// 128 + the signal number; a fault outside every guard keeps the default
// action of the signal.
#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "hub_internal.h"

namespace {

constexpr int kMaxGuardNames = 64;
constexpr size_t kAltStackSize = 256 * 1024;
constexpr unsigned kReportSeconds = 10;  // a report that hangs is cut off after this
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kFaultSignalCount = sizeof kFaultSignals / sizeof kFaultSignals[0];
struct sigaction previous_actions[kFaultSignalCount];  // what was installed before ours

thread_local const char* guard_names[kMaxGuardNames];
thread_local int guard_depth = 0;
thread_local bool reporting_fault = false;
// Where a fault returns to inside hub::run_recovering, and the guard depth
// at which it was set (a guard entered later takes precedence).
thread_local sigjmp_buf* recovery_point = nullptr;
thread_local int recovery_depth = 0;
volatile sig_atomic_t fatal_signal = 0;

// An alternate signal stack per guarded thread, so that a stack overflow
// can still be reported. Released when the thread ends.
struct AltStack {
    void* memory = nullptr;
    ~AltStack() {
        if (memory == nullptr) return;
        stack_t off = {};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        std::free(memory);
    }
    void ensure() {
        if (memory != nullptr) return;
        memory = std::malloc(kAltStackSize);
        if (memory == nullptr) return;
        stack_t stack = {};
        stack.ss_sp = memory;
        stack.ss_size = kAltStackSize;
        sigaltstack(&stack, nullptr);
    }
};
thread_local AltStack alt_stack;

void* instruction_address(void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
    return reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<void*>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return nullptr;
#endif
}

void on_report_timeout(int) { _exit(128 + fatal_signal); }

void on_fault(int signal_number, siginfo_t* info, void* context) {
    if (reporting_fault) _exit(128 + signal_number);  // a fault inside the report itself
    if (recovery_point != nullptr && guard_depth == recovery_depth) siglongjmp(*recovery_point, signal_number);
    if (guard_depth == 0) {
        // Not inside a guard: hand the signal to whatever handled it before
        // us (by default, the signal's default action).
        for (int i = 0; i < kFaultSignalCount; ++i) {
            if (kFaultSignals[i] == signal_number) sigaction(signal_number, &previous_actions[i], nullptr);
        }
        raise(signal_number);
        return;
    }
    reporting_fault = true;
    fatal_signal = signal_number;
    signal(SIGALRM, on_report_timeout);
    alarm(kReportSeconds);
    int top = guard_depth <= kMaxGuardNames ? guard_depth - 1 : kMaxGuardNames - 1;
    qv_exception_info exception = {signal_number, info ? info->si_addr : nullptr, instruction_address(context)};
    qv_exception_access_violation(&exception, guard_names[top]);
    _exit(128 + signal_number);
}

}  // namespace

namespace hub {

void install_fault_handlers() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action = {};
        action.sa_sigaction = on_fault;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < kFaultSignalCount; ++i) sigaction(kFaultSignals[i], &action, &previous_actions[i]);
    });
}

bool run_recovering(void (*work)(void*), void* argument) {
    install_fault_handlers();
    alt_stack.ensure();
    sigjmp_buf here;
    sigjmp_buf* outer_point = recovery_point;
    int outer_depth = recovery_depth;
    int depth = guard_depth;
    if (sigsetjmp(here, 1) != 0) {
        recovery_point = outer_point;
        recovery_depth = outer_depth;
        guard_depth = depth;
        return false;
    }
    recovery_point = &here;
    recovery_depth = depth;
    work(argument);
    recovery_point = outer_point;
    recovery_depth = outer_depth;
    return true;
}

}  // namespace hub

extern "C" {

QV_EXPORT void qv_guard_enter(const char* name) {
    hub::install_fault_handlers();
    alt_stack.ensure();
    if (guard_depth < kMaxGuardNames) guard_names[guard_depth] = name;
    ++guard_depth;
}

QV_EXPORT void qv_guard_leave(void) {
    if (guard_depth > 0) --guard_depth;
}

}  // extern "C"
