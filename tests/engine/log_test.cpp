#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "logcfg/log_record.h"
#include "logsetup.h"
#include "test_support.h"

using testing_support::read_file;
using testing_support::ScratchDir;

namespace {

std::string format(int type, int level, const char* format_text, ...) {
    char record[QV_LOG_RECORD_SIZE];
    va_list args;
    va_start(args, format_text);
    logcfg::format_record(record, "Wed Dec 15 05:26:49 2026", type, level, "corehub", "f()", format_text, args);
    va_end(args);
    return std::string(record, sizeof record);
}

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
    EXPECT_EQ(record.find_first_not_of(' ', text.size() + 1), 254u);
    EXPECT_EQ(record[254], '\n');
}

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
    ASSERT_EQ(log.size(), 3u * 255u);
    EXPECT_NE(log.find("MODE :devio FUNC :qv_read_win() TYPE:6 PAR :1 Device read fail, ErrorCode = 5"),
              std::string::npos);
    std::string last = " MODE :logsetup FUNC :qv_exit_log TYPE:0 PAR :0  exit log successful ! ";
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
    EXPECT_EQ(log.size(), 2u * 255u);
    EXPECT_EQ(log.find("first run"), std::string::npos);
}

TEST(EngineLog, FileWrapsInPlaceAt16MiBWithoutTruncation) {
    ScratchDir dir;
    qv_init_log();
    const int fitting = static_cast<int>(QV_LOG_WRAP_SIZE / QV_LOG_RECORD_SIZE);  // 65793 records
    for (int i = 0; i < fitting; ++i) qv_log_error_write(0, 0, "corehub", "f()", "record %d", i);
    auto path = dir.file(QV_LOG_FILE_NAME);
    EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(fitting) * 255u);
    qv_log_error_write(0, 0, "corehub", "f()", "wrapped record");
    qv_set_log_callback(nullptr);
    std::string log = read_file(path);
    EXPECT_EQ(log.size(), static_cast<size_t>(fitting) * 255u);  // not truncated
    EXPECT_NE(log.substr(0, 255).find("wrapped record"), std::string::npos);
    EXPECT_NE(log.substr(255, 255).find("record 1"), std::string::npos);  // older records stay after it
    qv_exit_log();
}
