// A processor fault inside a guarded start-up step, even inside a plug-in,
// writes the fault report, calls the fault callback, closes the log and ends
// the process with exit status 128 + the signal number.
#include <gtest/gtest.h>
#include <signal.h>

#include "engine_child.h"

using testing_support::read_file;
using testing_support::report;
using testing_support::ScratchDir;
using testing_support::start_engine_with;

namespace {

// The fault callback receives just the notice, so the pipe to the parent has to be reachable from
// file scope.
int report_fd = -1;

void fault_callback(qv_info_to_ui* info) {
    report(report_fd, "callback code " + std::to_string(info->code) + " user " + std::to_string(info->user));
}

// Two modules are listed here, and the test with an address in no module expects exactly two
// "module loaded at" lines in return.
const std::string kModules = "[qv_module_name]\n(0)=corehub,DATA\n(1)=logsetup,DATA\n";

// The search resumes one character after each hit, so overlapping matches count too.
size_t count(const std::string& text, const std::string& what) {
    size_t found = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
    return found;
}

}  // namespace

TEST(FaultGuard, FaultInAPluginIsReportedAndEndsTheProcess) {
    ScratchDir dir;
    testing_support::write_file(
        testing_support::program_folder() / QV_CONFIG_FILE_NAME,
        kModules + "(2)=tplug_fault,DATA\n[init_file_system_data]\n(5)=tplug_fault,tp_fault_init\n");
    auto result = testing_support::run_in_child([](int fd) {
        report_fd = fd;
        // The value given here comes back as the notice's user: 0x5A is the 90 in the expected
        // report. Code 224 is 0xE0, with the kind in the upper four bits.
        qv_registered_exception_callback(fault_callback, 0x5A);
        qv_init_engine();
        return 0;  // not reached
    });
    // SIGSEGV is 11 on Linux, so the expected status is 139. The child exits by itself here and
    // isn't killed by the signal.
    EXPECT_EQ(result.exit_status, 128 + SIGSEGV);
    EXPECT_EQ(result.report, "callback code 224 user 90");  // kind 0xE

    std::string log = read_file(dir.file(QV_LOG_FILE_NAME));
    std::string plugin = (testing_support::program_folder() / "tplug_fault.so").string();
    EXPECT_NE(log.find("MODE :" + plugin + " FUNC :qv_init_filesystem TYPE:2 PAR :255 fault at address 0x"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(", inside this module (loaded at 0x"), std::string::npos) << log;
    EXPECT_NE(log.find("FUNC :qv_init_filesystem TYPE:2 PAR :255 signal 11"), std::string::npos) << log;
    // Without this check a log shorter than 255 bytes would wrap the subtraction below round to a
    // huge offset, and substr() would throw. The closing record must lie within the last 255
    // bytes.
    ASSERT_GE(log.size(), 255u);
    EXPECT_NE(log.substr(log.size() - 255).find(" exit log successful ! "), std::string::npos);
}

TEST(FaultGuard, AddressInNoModuleListsEveryRecordedModule) {
    ScratchDir dir;
    auto result = start_engine_with(kModules, [] {
        qv_registered_exception_callback(fault_callback, 7);
        // The report function is called directly with a made-up address, so no real fault happens.
        // That keeps the address in the expected log line fixed.
        qv_matching_module_information(reinterpret_cast<void*>(0x10), "test_guard");
        return std::string();
    });
    std::string log = read_file(dir.file(QV_LOG_FILE_NAME));
    EXPECT_EQ(count(log, "FUNC :test_guard TYPE:2 PAR :255 fault at address 0x10, outside every loaded module"), 1u)
        << log;
    EXPECT_EQ(count(log, "FUNC :qv_matching_module_information() TYPE:2 PAR :255 module loaded at 0x"), 2u) << log;
    // Exactly one closing record is expected, so nothing may close the log a second time after the
    // fault report.
    EXPECT_EQ(count(log, " exit log successful ! "), 1u);
}

TEST(FaultGuard, AddressZeroIsOnlyNotedAndTheLogStaysOpen) {
    ScratchDir dir;
    auto result = start_engine_with(kModules, [] {
        qv_registered_exception_callback(fault_callback, 7);
        qv_matching_module_information(nullptr, "test_guard");
        // The result of a further log write becomes the child's report, so "0" means that the log
        // still accepted an entry after the null address.
        return std::to_string(qv_log_error_write(0, 0, "test", "t()", "still open"));
    });
    EXPECT_EQ(result.report, "0");  // no callback output, and writing still works
    std::string log = read_file(dir.file(QV_LOG_FILE_NAME));
    EXPECT_NE(log.find("MODE :corehub FUNC :qv_matching_module_information() TYPE:17 PAR :2 a fault was reported "
                       "without an instruction address"),
              std::string::npos)
        << log;
}

TEST(FaultGuard, FaultOutsideEveryGuardKeepsThePreviousHandling) {
    ScratchDir dir;
    auto result = start_engine_with(kModules, [] {
        // The test loads the plug-in itself and calls its init function directly, so no guarded
        // start-up step is active when the fault happens.
        void* plugin = dlopen((testing_support::program_folder() / "tplug_fault.so").c_str(), RTLD_NOW);
        auto fault = reinterpret_cast<filesys* (*)(qv_config_entry*)>(dlsym(plugin, "tp_fault_init"));
        // If the function isn't found, the child goes on and reports "survived", which fails the
        // check for an empty report.
        if (fault != nullptr) fault(nullptr);
        return std::string("survived");
    });
    EXPECT_EQ(result.report, "");
    EXPECT_NE(result.exit_status, 128 + SIGSEGV);
#ifndef __SANITIZE_ADDRESS__
    // AddressSanitizer installs its own SIGSEGV handler, so how the process ends differs in such a
    // build. The check above still holds there: the status must not be the one the engine's guard
    // uses.
    EXPECT_EQ(result.signal, SIGSEGV);  // the default action, as without the engine
#endif
    EXPECT_EQ(read_file(dir.file(QV_LOG_FILE_NAME)).find("fault at address"), std::string::npos);
}
