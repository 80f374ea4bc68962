// The configuration reader over small texts. A stand-in sys table resolves
// modules and symbols to stable fake addresses, so each case shows exactly
// which values an entry received and in which order.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "devio.h"
#include "logsetup.h"
#include "test_support.h"

using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

namespace {

// Every distinct module or module:symbol gets one byte of this array.
char fake_addresses[256];
// The index in this list is the offset of the name's byte in fake_addresses. The list is not
// cleared between tests, so a name keeps its address for the whole process; the array leaves room
// for 256 distinct names.
std::vector<std::string> fake_names;

// Asking twice for the same name gives the same pointer, which lets the cases compare slots by
// identity. The addresses only stand for names; the bytes behind them are not read.
void* intern(const std::string& name) {
    for (size_t i = 0; i < fake_names.size(); ++i) {
        if (fake_names[i] == name) return &fake_addresses[i];
    }
    fake_names.push_back(name);
    return &fake_addresses[fake_names.size() - 1];
}

// Reverses intern() by turning the pointer back into an index.
std::string describe(void* value) {
    auto index = static_cast<char*>(value) - fake_addresses;
    // The upper bound is the number of names handed out, not the array size, so a byte without a
    // name also gives "?".
    if (index < 0 || index >= static_cast<long>(fake_names.size())) return "?";
    return fake_names[static_cast<size_t>(index)];
}

// Loads any name except one containing "missing", which plays a module that cannot be loaded. The
// name arrives with ".so" already added by the reader, as the expected texts show.
qv_module fake_load(const char* file) {
    std::string name = file;
    if (name.find("missing") != std::string::npos) return nullptr;
    return intern(name);
}

// The handle is turned back into its module name first, so symbol f of m.so becomes "m.so:f" and
// the same symbol in two modules gets two addresses. A symbol containing "nosym" plays a failed
// lookup.
void* fake_get_proc(qv_module module, const char* symbol) {
    if (std::string(symbol).find("nosym") != std::string::npos) return nullptr;
    return intern(describe(module) + ":" + symbol);
}

// Only loading and symbol lookup are filled in. Members left out of the list are null by aggregate
// initialisation, so a case using this table must not reach any other system call.
sys_table fake_sys = {nullptr, nullptr, fake_load, fake_get_proc};
sys_interface fake_interface = {nullptr, nullptr, &fake_sys};

// "key|value,value" for an entry, "none" for no entry.
std::string entry_text(const qv_config_entry* entry) {
    // Lets a case expect a failed lookup as plain text, without a separate null check.
    if (entry == nullptr) return "none";
    std::string text(entry->key, entry->key_length);
    // An entry read from a line without a key holds a key of one zero byte, not a key of length 0.
    if (text == std::string(1, '\0')) text = "<empty>";
    text += "|";
    // A null slot ends the list, but a full entry has no null after its last slot, so the index
    // limit must be tested first.
    for (int i = 0; i < QV_CONFIG_SLOTS && entry->slots[i] != nullptr; ++i) {
        text += (i ? "," : "") + describe(entry->slots[i]);
    }
    return text;
}

// Gives each test its own scratch folder, a fresh log and the fake interface. dir_ is a member, so
// the folder exists before SetUp() starts the log and outlasts TearDown(); log() reads the log
// from that folder.
class ConfigReader : public ::testing::Test {
protected:
    void SetUp() override {
        *qv_get_gold_sys_interface() = &fake_interface;
        qv_init_log();
    }
    // Configuration and log are shut down while the interface is still installed, and the pointer
    // is cleared last.
    void TearDown() override {
        qv_exit_config();
        qv_exit_log();
        *qv_get_gold_sys_interface() = nullptr;
    }
    // Returns the reader's own result: 1 when the text was read to its end, even if some lines
    // were skipped, and 0 when the read could not start or stopped early. Each call overwrites the
    // same file.
    int read(const std::string& text) {
        write_file(dir_.file("test.config"), text);
        return qv_init_config_file(dir_.file("test.config").c_str());
    }
    std::string log() { return read_file(dir_.file(QV_LOG_FILE_NAME)); }

    ScratchDir dir_;
};

// One text, one lookup and the entry_text() it must give. A null expected marks the case whose
// text is built in the test body.
struct LookupCase {
    const char* name;
    std::string config;
    const char* section;
    int number;
    const char* expected;
};

// In the table the entry "(5)=m,f" follows this comment without a line break. Because the comment
// fills a piece exactly, the entry begins the next piece and is parsed as a line of its own.
const std::string kLongComment = "//" + std::string(252, 'c');  // exactly one 254-character piece

// Numbers are reduced to their low byte on both sides: 300 - 256 = 44, so "(300)" is found under
// 44 and a lookup of 300 finds "(44)". Lines with the same number and key share one entry and fill
// its slots in file order, while lines without a key make separate entries, the newest found
// first. A line that fails to resolve takes no slot, so the next good line still gets slot 0.
const LookupCase kLookups[] = {
    {"plain line", "[s]\n(3)=fatvol,qv_init_fat12\n", "s", 3, "<empty>|fatvol.so:qv_init_fat12"},
    {"spaces removed", "[ s ]\n ( 3 ) = fatvol , qv_init_fat12 \n", "s", 3, "<empty>|fatvol.so:qv_init_fat12"},
    {"number modulo 256", "[s]\n(300)=m,f\n", "s", 44, "<empty>|m.so:f"},
    {"lookup uses the low byte", "[s]\n(44)=m,f\n", "s", 300, "<empty>|m.so:f"},
    {"same key collects slots in order", "[s]\n(0)=m,a,k\n(0)=m,b,k\n", "s", 0, "k|m.so:a,m.so:b"},
    {"no key: newest entry wins", "[s]\n(0)=m,a\n(0)=m,b\n", "s", 0, "<empty>|m.so:b"},
    {"DATA is the module handle", "[s]\n(0)=corehub,DATA\n", "s", 0, "<empty>|corehub.so"},
    {"empty symbol is the module handle", "[s]\n(0)=corehub\n", "s", 0, "<empty>|corehub.so"},
    {"prefix of DATA is the module handle", "[s]\n(0)=corehub,DA\n", "s", 0, "<empty>|corehub.so"},
    {"longer than DATA is a symbol", "[s]\n(0)=corehub,DATAX\n", "s", 0, "<empty>|corehub.so:DATAX"},
    {"commas removed from the key", "[s]\n(0)=m,f,a,b\n", "s", 0, "ab|m.so:f"},
    {"numeric key", "[s]\n(0)=corehub,QV_MAX_BUFFER,64\n", "s", 0, "64|corehub.so:QV_MAX_BUFFER"},
    {"repeated section: the second hides the first", "[s]\n(0)=m,a\n[s]\n(1)=m,b\n", "s", 0, "none"},
    {"section name answers longer names", "[partition_system]\n(0)=m,f\n", "partition_system_extra", 0,
     "<empty>|m.so:f"},
    {"empty section name answers everything", "[]\n(0)=m,f\n", "anything", 0, "<empty>|m.so:f"},
    {"comments and stray lines ignored", "//(0)=m,x\n(0)=m,y\n[s]\nnoise\n\n(0)=m,f\n", "s", 0, "<empty>|m.so:f"},
    {"CR LF line ends", "[s]\r\n(0)=m,f,k\r\n", "s", 0, "k|m.so:f"},
    {"missing module skips the line", "[s]\n(0)=missing,f,k\n(0)=m,g,k\n", "s", 0, "k|m.so:g"},
    {"unresolved symbol skips the line", "[s]\n(0)=m,nosym,k\n(0)=m,g,k\n", "s", 0, "k|m.so:g"},
    {"module name cut at 59 characters", "[s]\n(0)=" + std::string(70, 'n') + ",f\n", "s", 0,
     nullptr /* checked below */},
    {"long line continues as a new piece", "[s]\n" + kLongComment + "(5)=m,f\n", "s", 5, "<empty>|m.so:f"},
    {"closing bracket and anything before =", "[[s]]junk\n((7)junk==m,f\n", "s", 7, "<empty>|m.so:f"},
};

}  // namespace

TEST_F(ConfigReader, EntriesFollowTheLineGrammar) {
    for (const LookupCase& c : kLookups) {
        // Failures inside the loop share the same source lines, so the case name is what tells
        // them apart.
        SCOPED_TRACE(c.name);
        ASSERT_EQ(read(c.config), 1);
        qv_config_entry* entry = qv_read_config(c.section, c.number);
        if (c.expected != nullptr) {
            EXPECT_EQ(entry_text(entry), c.expected);
        } else {
            // The 70 characters are cut to 59 before ".so" is added, so the suffix survives the
            // cut.
            EXPECT_EQ(entry_text(entry), "<empty>|" + std::string(59, 'n') + ".so:f");
        }
        // The fixture cleans up only once per test, so each case drops its entries here before the
        // next text reuses section s. TearDown() then calls this again with nothing loaded.
        qv_exit_config();
    }
}

TEST_F(ConfigReader, SixtyFourSlotsAtMost) {
    std::string config = "[s]\n";
    // All 70 lines share number and key, so they aim at one entry: f0 to f63 take slots 0 to 63
    // and f64 to f69 find no room.
    for (int i = 0; i < 70; ++i) config += "(0)=m,f" + std::to_string(i) + ",k\n";
    ASSERT_EQ(read(config), 1);
    qv_config_entry* entry = qv_read_config("s", 0);
    ASSERT_NE(entry, nullptr);
    // Slot 63 is the last one; f63 in it shows that the six surplus lines did not replace it.
    EXPECT_EQ(describe(entry->slots[63]), "m.so:f63");
}

TEST_F(ConfigReader, ProblemsAreLoggedAndListedOnce) {
    // Three lines fail but the read still returns 1: an unresolved line is skipped, not fatal.
    ASSERT_EQ(read("[s]\n(0)=missing,f\n(1)=missing,f\n(2)=m,nosym\n"), 1);
    EXPECT_EQ(qv_read_config("absent", 0), nullptr);
    std::string text = log();
    for (const char* expected : {
             "MODE :logsetup FUNC :resolve() TYPE:16 PAR :0 configuration: module missing.so could not be loaded",
             "MODE :logsetup FUNC :resolve() TYPE:16 PAR :0 configuration: module m.so has no symbol nosym",
             "MODE :logsetup FUNC :qv_read_config() TYPE:16 PAR :0 configuration section absent is not found",
         }) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    EXPECT_STREQ(qv_config_problem(0), "missing.so load fail !");
    EXPECT_STREQ(qv_config_problem(1), "m.so: nosym() GetProcAddress fail !");
    // Two lines failed on missing.so, yet it takes one place in the list, and the absent section
    // is logged without being listed. That leaves exactly two problems.
    EXPECT_EQ(qv_config_problem(2), nullptr);
}

TEST_F(ConfigReader, MissingFileOrSystemInterfaceReadsNothing) {
    EXPECT_EQ(qv_init_config_file(dir_.file("absent.config").c_str()), 0);
    EXPECT_NE(log().find("MODE :logsetup FUNC :fail_to_open() TYPE:16 PAR :0 configuration file " +
                         dir_.file("absent.config").string() + " cannot be opened: No such file or directory"),
              std::string::npos)
        << log();
    *qv_get_gold_sys_interface() = nullptr;
    // The file is valid here, so the 0 comes from the missing interface alone.
    EXPECT_EQ(read("[s]\n(0)=m,f\n"), 0);
    EXPECT_NE(log().find("MODE :logsetup FUNC :qv_init_config_file() TYPE:11 PAR :0 the engine is not started"),
              std::string::npos)
        << log();
}

// A malformed number stops the read for good: the file stays held, so this
// case runs in a process of its own (each TEST does under CTest).
TEST_F(ConfigReader, MalformedNumberStopsReadingAndKeepsEarlierEntries) {
    // Entry 1 was stored before the bad line and stays readable; entry 2 comes after it and is not
    // reached.
    EXPECT_EQ(read("[s]\n(1)=m,f\n(x)=m,g\n(2)=m,h\n"), 0);
    EXPECT_EQ(entry_text(qv_read_config("s", 1)), "<empty>|m.so:f");
    EXPECT_EQ(qv_read_config("s", 2), nullptr);
    EXPECT_NE(log().find("MODE :logsetup FUNC :read_entry_line() TYPE:16 PAR :0 configuration line \"(x)=m,g\" has no "
                         "entry number"),
              std::string::npos)
        << log();
    EXPECT_EQ(read("[s]\n(3)=m,f\n"), 0);  // still held: the file cannot be opened again
    EXPECT_NE(log().find("MODE :logsetup FUNC :fail_to_open() TYPE:16 PAR :0 configuration file " +
                         dir_.file("test.config").string() + " cannot be opened: an earlier read stopped early"),
              std::string::npos)
        << log();
}

// The device layer's own loader: modules beside the program first, module
// handles are load addresses, and a tab stays part of a module name.
TEST(ConfigLoader, RealModulesResolveToLoadAddressesAndSymbols) {
    ScratchDir dir;
    qv_init_log();
    // Installs the real interface in place of the fake one, so this test stands outside the
    // fixture and does its own setup and cleanup.
    qv_init_sys();
    // Entries 0, 1 and 4 must resolve to a module, a function and a variable. Entries 2 and 3 must
    // fail, the first only because of the tab in its name.
    write_file(dir.file("real.config"),
               "[s]\n(0)=corehub,DATA\n(1)=tplug_tables,tp_init_a\n(2)=tplug\ttables,tp_init_a\n"
               "(3)=no_such_module,x\n(4)=corehub,QV_MAX_BUFFER\n");
    ASSERT_EQ(qv_init_config_file(dir.file("real.config").c_str()), 1);

    // dladdr() reports the base address of the object that holds qv_malloc, which gives the
    // expected handle of corehub without asking the loader under test.
    Dl_info hub = {};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&qv_malloc), &hub), 0);
    EXPECT_EQ(qv_read_config("s", 0)->slots[0], hub.dli_fbase);
    Dl_info variable = {};
    ASSERT_NE(dladdr(qv_read_config("s", 4)->slots[0], &variable), 0);
    EXPECT_EQ(std::string(variable.dli_sname), "QV_MAX_BUFFER");

    qv_config_entry* plugin = qv_read_config("s", 1);
    ASSERT_NE(plugin, nullptr);
    Dl_info where = {};
    ASSERT_NE(dladdr(plugin->slots[0], &where), 0);
    EXPECT_EQ(std::string(where.dli_sname), "tp_init_a");
    // Comparing the folder shows which copy of the plugin was loaded, which the symbol name alone
    // would not.
    EXPECT_EQ(std::filesystem::path(where.dli_fname).parent_path(), testing_support::program_folder());

    EXPECT_EQ(qv_read_config("s", 2), nullptr);
    EXPECT_EQ(qv_read_config("s", 3), nullptr);
    std::string log = read_file(dir.file(QV_LOG_FILE_NAME));
    EXPECT_NE(log.find("FUNC :resolve() TYPE:16 PAR :0 configuration: module tplug\ttables.so could not be loaded"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("FUNC :resolve() TYPE:16 PAR :0 configuration: module no_such_module.so could not be loaded"),
              std::string::npos)
        << log;

    uint32_t size = 260;
    char path[260];
    // The size goes in by pointer as the room in path; the returned length bounds the string built
    // below.
    uint32_t length = (*qv_get_gold_sys_interface())->sys->get_module_name(hub.dli_fbase, path, &size);
    EXPECT_EQ(std::string(path, length), std::string(hub.dli_fname));
    qv_exit_config();
    qv_exit_log();
}
