/*
 * Checks the engine log from the layout of one record up to several threads writing at once.
 * Format tests build a record in memory; the EngineLog tests open a log in a scratch directory,
 * write through qv_log_error_write, and read the file back as records of 255 bytes. A message may
 * be written, or only counted when its place logs too much or repeats itself, and the counts come
 * out as records of their own. The log and its callback are shared by the whole process, so tests
 * close the log they open. RepeatFilter is also driven directly with made-up times, which makes
 * its windows testable without waiting.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "logcfg/log_record.h"
#include "logcfg/log_repeat.h"
#include "logsetup.h"
#include "test_support.h"

using testing_support::read_file;
using testing_support::ScratchDir;

namespace {

// Returns the whole record, with its NUL and padding, so that tests can check every byte and not
// just the text.
std::string format(int type, int level, const char* format_text, ...) {
    char record[QV_LOG_RECORD_SIZE];
    va_list args;
    va_start(args, format_text);
    logcfg::format_record(record, "Wed Dec 15 05:26:49 2026", type, level, "corehub", "f()", format_text, args);
    va_end(args);
    return std::string(record, sizeof record);
}

// The messages of a log file's records: the text after "PAR :n ", cut at the NUL.
std::vector<std::string> messages(const std::string& log) {
    std::vector<std::string> out;
    for (size_t at = 0; at + QV_LOG_RECORD_SIZE <= log.size(); at += QV_LOG_RECORD_SIZE) {
        const std::string record = log.substr(at, QV_LOG_RECORD_SIZE);
        const size_t par = record.find(" PAR :");
        // " PAR :" is 6 characters long, so the search starts at the level's first digit and works
        // for levels of any width. Only one space is skipped, which is why the closing message
        // keeps its own leading space in the expected lists.
        const size_t text = record.find(' ', par + 6) + 1;
        out.push_back(record.substr(text, record.find('\0') - text));
    }
    return out;
}

// Counts only calls with both arguments 0, so a callback given other values shows up as a missing
// call.
int callback_calls;
void count_callback(int a, int b) {
    if (a == 0 && b == 0) ++callback_calls;
}

}  // namespace

TEST(LogRecord, LayoutIsTimeHeaderMessageNulSpacesLineFeed) {
    std::string record = format(3, 2, "open %s failed", "disk");
    std::string text = "Wed Dec 15 05:26:49 2026 MODE :corehub FUNC :f() TYPE:3 PAR :2 open disk failed";
    ASSERT_EQ(record.size(), 255u);
    EXPECT_EQ(record.substr(0, text.size()), text);
    EXPECT_EQ(record[text.size()], '\0');
    // Everything between the NUL and the final line feed at 254 has to be spaces.
    EXPECT_EQ(record.find_first_not_of(' ', text.size() + 1), 254u);
    EXPECT_EQ(record[254], '\n');
}

// The level is cut to 8 bits: 300 - 256 = 44, 256 becomes 0 and -1 becomes 255.
TEST(LogRecord, LevelPrintsItsLowByteAndTypePrintsInFull) {
    struct Case {
        int type, level;
        const char* expected;
    } cases[] = {
        {2, 255, "TYPE:2 PAR :255 "},
        {0, 300, "TYPE:0 PAR :44 "},
        {-5, -1, "TYPE:-5 PAR :255 "},
        {70000, 256, "TYPE:70000 PAR :0 "},
    };
    for (const Case& c : cases) {
        EXPECT_NE(format(c.type, c.level, "x").find(c.expected), std::string::npos) << c.expected;
    }
}

// The header takes 63 bytes here, so 253 - 63 = 190 of the 600 characters are kept. The NUL and
// the line feed take the last two bytes and no padding remains.
TEST(LogRecord, LongMessageIsCutSoTheNulAndLineFeedFit) {
    std::string long_text(600, 'm');
    std::string record = format(0, 0, "%s", long_text.c_str());
    ASSERT_EQ(record.size(), 255u);
    EXPECT_EQ(record[252], 'm');
    EXPECT_EQ(record[253], '\0');
    EXPECT_EQ(record[254], '\n');
}

TEST(LogRecord, WrapsToTheStartOnlyWhenTheRecordWouldPass16MiB) {
    struct Case {
        // 16776961 + 255 is exactly 16777216, which still fits; one byte later the record would
        // pass the limit and goes to position 0.
        long position, expected;
    } cases[] = {{0, 0}, {255, 255}, {16776961, 16776961}, {16776962, 0}, {16777215, 0}, {16777216, 0}};
    for (const Case& c : cases) EXPECT_EQ(logcfg::record_position(c.position), c.expected) << c.position;
}

TEST(EngineLog, WritingBeforeOpeningFailsAndCreatesNoFile) {
    ScratchDir dir;
    EXPECT_EQ(qv_log_error_write(0, 0, "corehub", "f()", "lost"), -1);
    EXPECT_FALSE(std::filesystem::exists(dir.file(QV_LOG_FILE_NAME)));
}

TEST(EngineLog, RecordsCallbackCloseAndWritesAfterClose) {
    ScratchDir dir;
    ASSERT_EQ(qv_init_log(), 1);
    EXPECT_EQ(qv_init_log(), 1);  // already open: nothing changes
    callback_calls = 0;
    EXPECT_EQ(qv_set_log_callback(count_callback), 1);
    EXPECT_EQ(qv_log_error_write(6, 1, "devio", "qv_read_win()", "Device read fail, ErrorCode = %d", 5), 0);
    EXPECT_EQ(qv_log_error_write(0, 0, "corehub", "g()", "second"), 0);
    EXPECT_EQ(callback_calls, 2);
    qv_exit_log();
    qv_set_log_callback(nullptr);
    EXPECT_EQ(qv_log_error_write(0, 0, "corehub", "g()", "after close"), -1);
    qv_exit_log();  // closing a closed log does nothing

    std::string log = read_file(dir.file(QV_LOG_FILE_NAME));
    // Two messages and the record that closing the log adds. The write after the close leaves
    // nothing in the file.
    ASSERT_EQ(log.size(), 3u * 255u);
    EXPECT_NE(log.find("MODE :devio FUNC :qv_read_win() TYPE:6 PAR :1 Device read fail, ErrorCode = 5"),
              std::string::npos);
    std::string last = " MODE :logsetup FUNC :qv_exit_log TYPE:0 PAR :0  exit log successful ! ";
    // Skips two records and the 24 characters of the time, which changes from run to run. The
    // extra character compared is the NUL that ends the message.
    EXPECT_EQ(log.substr(2 * 255 + 24, last.size() + 1), last + '\0');
}

TEST(EngineLog, ANewStartTruncatesTheEarlierRunsRecords) {
    ScratchDir dir;
    qv_init_log();
    for (int i = 0; i < 3; ++i) qv_log_error_write(0, 0, "corehub", "f()", "first run %d", i);
    qv_exit_log();
    qv_init_log();
    qv_log_error_write(0, 0, "corehub", "f()", "second run");
    qv_exit_log();
    std::string log = read_file(dir.file(QV_LOG_FILE_NAME));
    // One message plus the closing record; the four records of the first run are gone.
    EXPECT_EQ(log.size(), 2u * 255u);
    EXPECT_EQ(log.find("first run"), std::string::npos);
}

TEST(EngineLog, FileWrapsInPlaceAt16MiBWithoutTruncation) {
    ScratchDir dir;
    qv_init_log();
    // 65793 * 255 = 16777215, one byte short of 16 MiB, so the next record cannot fit and must
    // wrap.
    const int fitting = static_cast<int>(QV_LOG_WRAP_SIZE / QV_LOG_RECORD_SIZE);  // 65793 records
    // Each record from a function of its own, so that none is held back as a repeat.
    char function[16];
    for (int i = 0; i < fitting; ++i) {
        std::snprintf(function, sizeof function, "f%d()", i);
        qv_log_error_write(0, 0, "corehub", function, "record %d", i);
    }
    auto path = dir.file(QV_LOG_FILE_NAME);
    // The size is taken while the log is open, so this also requires records to reach the file
    // without waiting for the close.
    EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(fitting) * 255u);
    qv_log_error_write(0, 0, "corehub", "f()", "wrapped record");
    qv_set_log_callback(nullptr);
    // The file is read before the log is closed, because the closing record would go to position
    // 255 and overwrite "record 1".
    std::string log = read_file(path);
    EXPECT_EQ(log.size(), static_cast<size_t>(fitting) * 255u);  // not truncated
    EXPECT_NE(log.substr(0, 255).find("wrapped record"), std::string::npos);
    EXPECT_NE(log.substr(255, 255).find("record 1"), std::string::npos);  // older records stay after it
    qv_exit_log();
}

// A flood of messages from one place (type, module and function) leaves a
// few records and a count; what other places log still gets through.
TEST(EngineLog, RepeatedMessagesOfOnePlaceAreCountedNotWritten) {
    struct Step {
        const char* function;
        const char* text;  // "%d" is the message's number within the step
        int times;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> expected;
    };
    // Eight messages of a place are written and the rest counted: 1000 - 8 = 992. The count
    // appears ahead of the next record from elsewhere, or ahead of the closing record. The second
    // case sends only 7 messages, below that limit, so its counts come from equal neighbouring
    // texts alone.
    const Case cases[] = {
        {"a flood, then another place",
         {{"qv_read()", "block %d unreadable", 1000}, {"qv_scan()", "scan done", 1}},
         {"block 0 unreadable", "block 1 unreadable", "block 2 unreadable", "block 3 unreadable", "block 4 unreadable",
          "block 5 unreadable", "block 6 unreadable", "block 7 unreadable",
          "992 more messages of this kind from qv_read() were not logged", "scan done", " exit log successful ! "}},
        {"equal messages collapse at once",
         {{"qv_read()", "bad node", 5}, {"qv_read()", "good node", 1}, {"qv_read()", "good node", 1}},
         {"bad node", "previous message repeated 4 times", "good node", "previous message repeated 1 time",
          " exit log successful ! "}},
        {"a flood counted up to the close",
         {{"qv_read()", "block %d unreadable", 10}},
         {"block 0 unreadable", "block 1 unreadable", "block 2 unreadable", "block 3 unreadable", "block 4 unreadable",
          "block 5 unreadable", "block 6 unreadable", "block 7 unreadable",
          "2 more messages of this kind from qv_read() were not logged", " exit log successful ! "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ASSERT_EQ(qv_init_log(), 1);
        for (const Step& step : c.steps) {
            for (int i = 0; i < step.times; ++i) {
                // A message that is only counted still returns 0, as a written one does. Texts
                // without "%d" simply ignore the extra argument.
                EXPECT_EQ(qv_log_error_write(QV_LOG_READ, 1, "devio", step.function, step.text, i), 0);
            }
        }
        qv_exit_log();
        const std::string log = read_file(dir.file(QV_LOG_FILE_NAME));
        EXPECT_EQ(log.size() % QV_LOG_RECORD_SIZE, 0u);
        EXPECT_EQ(messages(log), c.expected);
    }
}

TEST(EngineLog, ACountRecordNamesThePlaceItCounts) {
    ScratchDir dir;
    qv_init_log();
    for (int i = 0; i < 20; ++i)
        qv_log_error_write(QV_LOG_UNUSUAL, 2, "hplusvol", "qv_search_one_node()", "node %d", i);
    qv_log_error_write(QV_LOG_MILESTONE, 0, "corehub", "g()", "next");
    qv_exit_log();
    const std::string log = read_file(dir.file(QV_LOG_FILE_NAME));
    // 8 written messages, one count, "next" and the closing record make 11.
    ASSERT_EQ(log.size(), 11u * QV_LOG_RECORD_SIZE);
    // The ninth record is the count of 20 - 8 = 12. It carries the type, level, module and
    // function of the flood, not those of the message that brought it out.
    const std::string count = log.substr(8 * QV_LOG_RECORD_SIZE, QV_LOG_RECORD_SIZE);
    EXPECT_NE(count.find(" MODE :hplusvol FUNC :qv_search_one_node() TYPE:17 PAR :2 12 more messages of this kind"),
              std::string::npos)
        << count;
    EXPECT_EQ(count[254], '\n');
}

// Writers on several threads: every message is either written or counted.
TEST(EngineLog, CountsOfConcurrentWritersAddUp) {
    ScratchDir dir;
    qv_init_log();
    constexpr int kThreads = 4, kEach = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) qv_log_error_write(QV_LOG_READ, 1, "devio", "qv_read()", "t%d n%d", t, i);
        });
    }
    // All writers must have finished before the close, or the final count would miss messages.
    for (std::thread& t : threads) t.join();
    qv_exit_log();
    const std::vector<std::string> logged = messages(read_file(dir.file(QV_LOG_FILE_NAME)));
    // Every text is different, so nothing collapses as a repeat and only the limit per place
    // applies. Which threads get the first 8 records depends on scheduling, so only the totals are
    // checked: 20000 - 8 = 19992 counted.
    ASSERT_EQ(logged.size(), logcfg::kPlaceBurst + 2);
    EXPECT_EQ(logged[logcfg::kPlaceBurst], std::to_string(kThreads * kEach - logcfg::kPlaceBurst) +
                                               " more messages of this kind from qv_read() were not logged");
}

// A place that has been quiet for a window writes again; what it had
// counted comes out first. Places beyond the table's slots keep their counts.
TEST(RepeatFilter, WindowsAndSlots) {
    logcfg::RepeatFilter filter;
    char record[QV_LOG_RECORD_SIZE];
    const char* time = "Wed Dec 15 05:26:49 2026";
    // Follows the order of calls for one message: admit decides whether it is written or counted,
    // fresh compares the finished record with the previous one, next_owed yields counts due before
    // it, and wrote reports that it went out.
    auto write = [&](const char* function, int n, uint64_t now) {
        if (!filter.admit(6, 1, "devio", function, now)) return false;
        logcfg::format_record_with(record, time, 6, 1, "devio", function, "n %d", n);
        EXPECT_TRUE(filter.fresh(record));
        EXPECT_FALSE(filter.next_owed(record, time));
        filter.wrote(record);
        return true;
    };
    for (uint32_t i = 0; i < logcfg::kPlaceBurst; ++i) EXPECT_TRUE(write("r()", i, 1000 + i));
    // This refused message is the one counted below. The place must open again one full window
    // after its first message at 1000, even though later ones arrived in between.
    EXPECT_FALSE(filter.admit(6, 1, "devio", "r()", 1000 + logcfg::kPlaceWindowMs - 1));
    ASSERT_TRUE(filter.admit(6, 1, "devio", "r()", 1000 + logcfg::kPlaceWindowMs));
    ASSERT_TRUE(filter.next_owed(record, time));
    EXPECT_NE(std::string(record).find("1 more message of this kind from r() was not logged"), std::string::npos);
    // A count is handed out once; asking again yields nothing.
    EXPECT_FALSE(filter.next_owed(record, time));

    // Every slot holding a count: the oldest count is kept as one of other kinds.
    logcfg::RepeatFilter full;
    char name[16];
    // Runs to kPlaceSlots inclusive, one place more than there are slots. Each place sends one
    // message over its limit, so each has exactly one to count.
    for (size_t p = 0; p <= logcfg::kPlaceSlots; ++p) {
        std::snprintf(name, sizeof name, "p%zu()", p);
        for (uint32_t i = 0; i <= logcfg::kPlaceBurst; ++i) {
            if (full.admit(6, 1, "devio", name, 0)) full.wrote(record);
        }
    }
    // The loop below cuts each record after " PAR :", a level of one digit and a space, 8
    // characters in all.
    std::vector<std::string> owed;
    while (full.next_owed(record, time)) owed.push_back(record + std::string(record).find(" PAR :") + 8);
    // One count for each slot, plus the one whose slot was given to the last place. That count has
    // lost its function name and comes out last.
    ASSERT_EQ(owed.size(), logcfg::kPlaceSlots + 1);
    EXPECT_EQ(owed.back(), "1 more message of other kinds was not logged");
}
