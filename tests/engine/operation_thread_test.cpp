// Operation threads: the partition interface's start slot copies the
// request and runs its function_class entry on a thread of its own.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <chrono>
#include <future>
#include <thread>

#include "test_support.h"
#include "ui_fixtures.h"

using namespace std::chrono_literals;
using ui_fixtures::contains;
using ui_fixtures::logged;

namespace {

constexpr uint32_t kClass = 9;

struct Request {
    exandp_info header;
    qv_operation_data data;
    uint64_t payload;
};

struct Seen {
    void* data;
    uint32_t method;
    uint64_t payload;
    bool data_is_in_copy;
    std::thread::id thread;
    long task;
};
std::promise<Seen>* seen = nullptr;

int record_call(void* data, uint32_t method) {
    auto* copy = reinterpret_cast<Request*>(static_cast<uint8_t*>(data) - sizeof(exandp_info));
    seen->set_value({data, method, copy->payload, copy->header.data == data && copy->header.size == sizeof(Request),
                     std::this_thread::get_id(), syscall(SYS_gettid)});
    return 7;
}

bool task_alive(long task) { return std::filesystem::exists("/proc/self/task/" + std::to_string(task)); }

class OperationThread : public ::testing::Test {
protected:
    void SetUp() override { qv_get_solution_function()[kClass] = record_call; }
    void TearDown() override { qv_get_solution_function()[kClass] = nullptr; }
    ui_partition_interface* ui = qv_get_ui_partition_interface();
};

}  // namespace

TEST_F(OperationThread, RunsTheClassEntryWithAPrivateCopyOnItsOwnThread) {
    std::promise<Seen> promise;
    seen = &promise;
    Request request = {{kClass, 5, sizeof(Request), nullptr}, {0, nullptr}, 0x1122334455667788ull};
    EXPECT_EQ(ui->start_operation(0, &request.header), QV_START_STARTED);
    request.payload = 0;  // the running operation must not see the caller's memory
    auto future = promise.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    Seen call = future.get();
    EXPECT_EQ(call.method, 5u);
    EXPECT_EQ(call.payload, 0x1122334455667788ull);
    EXPECT_TRUE(call.data_is_in_copy);
    EXPECT_NE(call.data, static_cast<void*>(&request.data));
    EXPECT_NE(call.thread, std::this_thread::get_id());
    EXPECT_EQ(request.header.data, nullptr);  // the caller's request is left alone
    // The detached thread ends after freeing the copy (the sanitizer build's
    // leak check sees a copy that is never freed).
    for (int i = 0; i < 2000 && task_alive(call.task); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(task_alive(call.task));
    seen = nullptr;
}

TEST_F(OperationThread, RequestsThatCannotStartAreRefusedAndLogged) {
    const std::string header = std::to_string(sizeof(exandp_info)) + "-byte header";
    struct Case {
        uint32_t class_tpye;
        uint32_t size;
        std::string message;
    } cases[] = {
        {kClass, 0, "the request is 0 bytes, shorter than its " + header},
        {kClass, 8, "the request is 8 bytes, shorter than its " + header},
        {kClass + 1, sizeof(Request), "no operation of class 10 is installed"},
        {200, sizeof(Request), "no operation of class 200 is installed"},  // past the 32 classes
    };
    for (const Case& c : cases) {
        Request request = {{c.class_tpye, 0, c.size, nullptr}, {}, 0};
        std::string log = logged([&] { EXPECT_EQ(ui->start_operation(0, &request.header), QV_START_REFUSED); });
        EXPECT_TRUE(
            contains(log, "MODE :corehub FUNC :start_operation() TYPE:10 PAR :0 operation not started: " + c.message))
            << c.message << "\n"
            << log;
    }
    std::string log = logged([] { EXPECT_EQ(solution_function_thread(nullptr), 0u); });
    EXPECT_TRUE(contains(log, "MODE :corehub FUNC :solution_function_thread() TYPE:10 PAR :0 no request given")) << log;
}

// A thread that cannot be had is a refusal the caller is told of: it must
// not wait for notices of an operation that never runs.
TEST_F(OperationThread, NoThreadIsARefusal) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' runtimes need more address space than the limit leaves";
#else
    testing_support::ChildResult child = testing_support::run_in_child([&](int report_fd) {
        // Stacks of threads that ended earlier are kept for reuse and would
        // need no new address space: busy threads hold them meanwhile.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::vector<std::thread> holders;
        for (int i = 0; i < 16; ++i) holders.emplace_back([released] { released.wait(); });
        std::string log = logged([&] {
            // Too little address space for a thread's stack: no thread starts.
            std::ifstream statm("/proc/self/statm");
            unsigned long pages = 0;
            statm >> pages;
            const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (1 << 20);
            struct rlimit bound = {limit, limit};
            setrlimit(RLIMIT_AS, &bound);
            Request request = {{kClass, 5, sizeof(Request), nullptr}, {0, nullptr}, 0};
            testing_support::report(report_fd, std::to_string(ui->start_operation(0, &request.header)) + "\n");
        });
        release.set_value();
        for (std::thread& holder : holders) holder.join();
        testing_support::report(report_fd, log);
        return 0;
    });
    EXPECT_EQ(child.exit_status, 0);
    EXPECT_EQ(child.report.substr(0, child.report.find('\n')), std::to_string(QV_START_REFUSED));
    EXPECT_TRUE(contains(child.report,
                         "MODE :corehub FUNC :start_operation() TYPE:10 PAR :0 operation of class 9 not "
                         "started: no thread could be had"))
        << child.report;
#endif
}
