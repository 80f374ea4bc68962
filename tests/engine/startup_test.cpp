// Start-up fills the hub's tables from the configuration beside the program.
// Each case starts the engine in a child process of its own.
#include <gtest/gtest.h>

#include <sstream>

#include "engine_child.h"

using testing_support::plugin_symbol;
using testing_support::ScratchDir;
using testing_support::start_engine_with;

namespace {

// These two lines open the configuration in each test here. Module 1, tplug_tables, holds the tp_
// functions that the other sections name.
const std::string kModules = "[qv_module_name]\n(0)=corehub,DATA\n(1)=tplug_tables,DATA\n";

// The function itself is handed to start_engine_with, not its result, because QV_MAX_BUFFER has to
// be read in the child after start-up has applied the configuration.
std::string buffer_size() { return std::to_string(QV_MAX_BUFFER); }

// A missing table or method gives "-", so an unfilled slot shows up as a difference in the
// compared report and does not crash the child.
std::string deep_scan_result(int n) {
    qv_method_table* table = (*qv_get_gold_proc_function())[QV_PROC_RECOVERY][n];
    if (table == nullptr || table->method[QV_METHOD_DEEP_SCAN] == nullptr) return "-";
    return std::to_string(table->method[QV_METHOD_DEEP_SCAN](nullptr, nullptr));
}

}  // namespace

TEST(StartUp, PerformanceValueSetsTheReadBufferOnlyForKeysFrom1To1024) {
    // An accepted key is multiplied by 1024: 64 gives 65536, and the limits 1 and 1024 give 1024
    // and 1048576. A key outside that range, or one that is no number, leaves 8192, as an absent
    // section does. Numbers must follow on from 0: after (0), an entry (2) is not reached, while
    // an entry (1) is.
    struct Case {
        const char* name;
        std::string section;
        const char* expected;
    } cases[] = {
        {"section absent", "", "8192"},
        {"64 KiB", "(0)=corehub,QV_MAX_BUFFER,64\n", "65536"},
        {"lowest", "(0)=corehub,QV_MAX_BUFFER,1\n", "1024"},
        {"highest", "(0)=corehub,QV_MAX_BUFFER,1024\n", "1048576"},
        {"zero", "(0)=corehub,QV_MAX_BUFFER,0\n", "8192"},
        {"too large", "(0)=corehub,QV_MAX_BUFFER,1025\n", "8192"},
        {"not a number", "(0)=corehub,QV_MAX_BUFFER,abc\n", "8192"},
        {"other symbol", "(0)=tplug_tables,tp_plain_value,64\n", "8192"},
        {"numbering gap stops the scan", "(0)=tplug_tables,tp_plain_value,5\n(2)=corehub,QV_MAX_BUFFER,64\n", "8192"},
        {"second number", "(0)=tplug_tables,tp_plain_value,5\n(1)=corehub,QV_MAX_BUFFER,16\n", "16384"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        // The heading is left out together with its entries, so the first case has no section at
        // all, not an empty one.
        std::string config = kModules + (c.section.empty() ? "" : "[performance_value]\n" + c.section);
        auto result = start_engine_with(config, buffer_size);
        EXPECT_EQ(result.exit_status, 0) << c.name;
        EXPECT_EQ(result.report, c.expected) << c.name;
    }
}

TEST(StartUp, TablesFollowTheirFillingRules) {
    ScratchDir dir;
    std::string config = kModules +
                         "[partition_system]\n(0)=tplug_tables,tp_part_check\n(255)=tplug_tables,tp_part_check\n"
                         "[i368_file_system_tpye]\n(12)=tplug_tables,tp_fs_check_a,fs\n"
                         "(12)=tplug_tables,tp_fs_check_b,fs\n"
                         "[init_file_system_data]\n(5)=tplug_tables,tp_init_a,k\n(5)=tplug_tables,tp_init_b,k\n"
                         "(7)=tplug_tables,tp_init_a\n"
                         "[recovery_file_system_tpye]\n(0)=tplug_tables,tp_recovery_0\n"
                         "(1)=tplug_tables,tp_recovery_1\n(2)=tplug_tables,tp_recovery_2\n"
                         "[function_operation_class]\n(0)=tplug_tables,tp_solution_a\n"
                         "(31)=tplug_tables,tp_solution_b\n(32)=tplug_tables,tp_solution_a\n"
                         "[pragram_partition_system]\n(254)=tplug_tables,tp_program\n(255)=tplug_tables,tp_program\n";
    // The lambda runs in the child, whose filled tables the parent cannot see. Everything to be
    // compared is therefore turned into text there.
    auto result = start_engine_with(config, [] {
        std::ostringstream out;
        void* part_check = plugin_symbol("tplug_tables.so", "tp_part_check");
        qv_partition_checker* checkers = qv_get_gold_check_part_array();
        out << "part checkers 0/1/255: " << (checkers[0] == part_check) << (checkers[1] == nullptr)
            << (checkers[255] == part_check) << "\n";

        // The array element itself is the head of a circular list, so the walk starts at its next
        // node and stops on returning to it. It must be taken by address: a copy would never
        // compare equal to the last link.
        fs_check_node* head = &(*qv_get_gold_list_check_file_system())[2][12];
        out << "fs checkers:";
        for (fs_check_node* node = head->next; node != head; node = node->next) {
            // dladdr turns the address back into a function name, so the report shows both
            // checkers of number 12 in the order they were configured.
            Dl_info info = {};
            dladdr(reinterpret_cast<const void*>(node->check), &info);
            out << " " << info.dli_sname << "/" << std::string(node->key, node->key_length);
        }
        out << "\n";

        // Number 5 is configured twice and both functions run, but the later one's table stays,
        // hence type 102. With number 7, tp_init_a has run twice and tp_init_b once.
        filesys_array_t& fs = *qv_get_gold_filesys();
        out << "filesys 5/7: " << (fs[5] ? fs[5]->type : 0) << "/" << (fs[7] ? fs[7]->type : 0)
            << " calls a/b: " << *static_cast<int*>(plugin_symbol("tplug_tables.so", "tp_init_a_calls")) << "/"
            << *static_cast<int*>(plugin_symbol("tplug_tables.so", "tp_init_b_calls")) << "\n";

        // Slots 1 and 2 are expected to give the same result, 1003, although they are configured
        // with different functions.
        out << "deep scan 0/1/2: " << deep_scan_result(0) << "/" << deep_scan_result(1) << "/" << deep_scan_result(2)
            << "\n";

        qv_solution_function* classes = qv_get_solution_function();
        out << "classes 0/31: " << classes[0](nullptr, 0) << "/" << classes[31](nullptr, 0) << "\n";

        // Numbers 254 and 255 name the same function, yet one call with 254 is expected, so 255
        // must not lead to a call.
        out << "programs 254: " << (qv_get_pragram_function()[254] != nullptr) << " calls "
            << *static_cast<int*>(plugin_symbol("tplug_tables.so", "tp_program_calls")) << " number "
            << *static_cast<int*>(plugin_symbol("tplug_tables.so", "tp_program_last_number")) << "\n";

        // The recorded base and path must match what the dynamic loader reports for a symbol of
        // the plug-in. The size is the file's length on disk, not that of its mapping.
        const module_info& plugin = qv_get_module_info()[1];
        Dl_info info = {};
        dladdr(plugin_symbol("tplug_tables.so", "tp_init_a"), &info);
        out << "module 1: " << (plugin.base == info.dli_fbase) << " " << (std::string(plugin.path) == info.dli_fname)
            << " " << (plugin.size == std::filesystem::file_size(info.dli_fname)) << "\n";
        return out.str();
    });
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.report,
              "part checkers 0/1/255: 111\n"
              "fs checkers: tp_fs_check_a/fs tp_fs_check_b/fs\n"
              "filesys 5/7: 102/101 calls a/b: 2/1\n"
              "deep scan 0/1/2: 3/1003/1003\n"
              "classes 0/31: 1/2\n"
              "programs 254: 1 calls 1 number 254\n"
              "module 1: 1 1 1\n");
}

TEST(StartUp, MissingModulesAreLoggedAndStartUpGoesOn) {
    ScratchDir dir;
    // The absent module comes before the good entry, so type 101 in slot 5 proves that start-up
    // went on after the failure.
    testing_support::write_file(testing_support::program_folder() / QV_CONFIG_FILE_NAME,
                                kModules +
                                    "[init_file_system_data]\n(2)=fatvol_absent,qv_init_fat12\n"
                                    "(5)=tplug_tables,tp_init_a\n");
    auto result = testing_support::run_in_child([](int fd) {
        qv_init_engine();
        filesys* fs = (*qv_get_gold_filesys())[5];
        testing_support::report(fd, std::to_string(fs ? fs->type : 0));
        // The report has to be sent before this call, which does not return. The statement after
        // it just gives the lambda its int result.
        std::exit(0);  // a normal exit, so the at-exit close runs
        return 0;
    });
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.report, "101");
    std::string log = testing_support::read_file(dir.file(QV_LOG_FILE_NAME));
    EXPECT_NE(log.find("MODE :logsetup FUNC :resolve() TYPE:16 PAR :0 configuration: module fatvol_absent.so could not "
                       "be loaded"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" exit log successful ! "), std::string::npos);  // closed at exit
}
