// The operation dispatcher with a fake file-system plug-in and method
// tables registered in the hub's gold tables.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "opdispatch.h"
#include "ui_fixtures.h"

using namespace std::chrono_literals;
using ui_fixtures::contains;
using ui_fixtures::FakeFileSystem;
using ui_fixtures::logged;
using ui_fixtures::make_volume;

namespace {

constexpr uint32_t kFs = FakeFileSystem::kType;

// A request as the hub's copy holds it: the request data, then the record.
struct Request {
    // The dispatcher is handed just the address of data and is expected to point data.body at the
    // record behind it. The record must therefore stay directly after data.
    qv_operation_data data;
    scan_request record;
};

struct MethodCall {
    int entry;
    void* init_data;
    void* request;
};
// Methods and notice callbacks are plain function pointers without a test object, so what they
// record has to live at file scope. SetUp() empties both vectors.
std::vector<MethodCall> calls;
std::vector<qv_info_to_ui> notices;
// The scan started through the hub delivers its notice on an operation thread, while the test
// reads the vector on its own.
std::mutex notices_mutex;

// Each Entry value yields a separate function, so a table slot can be told apart by its result.
// Entry 3 returns 43, which also shows that the dispatcher passes a method's result back
// unchanged.
template <int Entry>
int method(void* init_data, void* request) {
    calls.push_back({Entry, init_data, request});
    return 40 + Entry;
}

// Stores a copy of the notice, so the tests don't depend on how long the sender keeps its own.
void collect(qv_info_to_ui* info) {
    std::lock_guard<std::mutex> hold(notices_mutex);
    notices.push_back(*info);
}

class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        notices.clear();
        tables.method[0] = method<0>;
        tables.method[3] = method<3>;  // entry 2 stays empty
        // The same table goes into the file-system column of four operation rows, so recovery,
        // resize, create and move share one set of methods.
        for (int row : {QV_PROC_RECOVERY, QV_PROC_RESIZE, QV_PROC_CREATE, QV_PROC_MOVE}) (*proc())[row][kFs] = &tables;
        part.par_info.par_volume = make_volume(kFs, "DATA");
        // For file-system operations the target carries the address of the partition's info as an
        // integer. The partition table operations put a scheme number in the same field.
        request.data.target = reinterpret_cast<uintptr_t>(&part.par_info);
        request.record.user = 77;
        request.record.notify = collect;
    }
    // The gold tables outlive the fixture, so its pointers have to be taken out before tables is
    // destroyed. The test of refused operations also calls this in mid-test, and SetUp() must
    // follow directly because the volume is gone afterwards.
    void TearDown() override {
        for (auto& row : *proc()) row[kFs] = nullptr;
        (*proc())[QV_PROC_PARTITION][7] = nullptr;
        (*proc())[QV_PROC_PARTITION][8] = nullptr;
        qv_free(part.par_info.par_volume);
    }
    static proc_function_t* proc() { return qv_get_gold_proc_function(); }
    void expect_one_finished_notice() {
        // The size is asserted first because the checks below index notices[0]. A failed ASSERT
        // leaves just this helper, not the calling test.
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].code, 0xF0);
        EXPECT_EQ(notices[0].total, 1u);
        EXPECT_EQ(notices[0].done, 1u);
        EXPECT_EQ(notices[0].user, 77u);
        EXPECT_EQ(notices[0].object, nullptr);
    }

    FakeFileSystem plugin;
    // Zeroed, so an entry that SetUp() doesn't fill is null and counts as a missing method.
    qv_method_table tables = {};
    partition part = {};
    Request request = {};
};

}  // namespace

TEST_F(Dispatcher, RecoveryRunsTheMethodWithTheInstanceAndTheRecord) {
    EXPECT_EQ(qv_recovery_data_for_file_system(&request.data, 3), 43);
    EXPECT_EQ(request.data.body, static_cast<void*>(&request.record));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].entry, 3);
    EXPECT_EQ(calls[0].init_data, &plugin.instance);
    EXPECT_EQ(calls[0].request, static_cast<void*>(&request.record));
    EXPECT_TRUE(notices.empty());  // the method reports completion itself
}

TEST_F(Dispatcher, RefusedFileSystemOperationsAreLoggedAndRecoveryAndMoveNoticeTheEnd) {
    using Function = int (*)(void*, uint32_t);
    // One row per reason to refuse. setup damages the fresh fixture before the call, and a null
    // setup means that the method number alone causes the refusal. notice is false for resize,
    // which logs its refusal but doesn't tell the user interface.
    struct Case {
        const char* name;
        Function function;
        uint32_t method;
        void (*setup)(partition&, FakeFileSystem&);
        const char* message;
        bool notice;
    } cases[] = {
        {"gap", qv_recovery_data_for_file_system, 0,
         [](partition& p, FakeFileSystem&) {
             qv_free(p.par_info.par_volume);
             p.par_info.par_volume = nullptr;
         },
         "recovery not run: device 0, partition at byte 0 has no recognised file system", true},
        {"missing entry", qv_recovery_data_for_file_system, 2, nullptr,
         "recovery not run: file system 201 has no method 2", true},
        {"method past the table", qv_move_data_for_file_system, 99, nullptr,
         "move not run: file system 201 has no method 99", true},
        {"no table", qv_recovery_data_for_file_system, 0,
         [](partition& p, FakeFileSystem&) { p.par_info.par_volume->file_system = 202; },
         "recovery not run: device 0, partition at byte 0: no plug-in handles file system 202", true},
        {"mount fails", qv_recovery_data_for_file_system, 0,
         [](partition&, FakeFileSystem& fs) { fs.mount_answer = 0; },
         "recovery not run: device 0, partition at byte 0: file system 201 could not be mounted", true},
        {"no instance", qv_move_data_for_file_system, 0,
         [](partition&, FakeFileSystem& fs) { fs.has_instance = false; },
         "move not run: device 0, partition at byte 0: file system 201 has no instance after mounting", true},
        {"resize: no notice", qv_resize_data_for_file_system, 2, nullptr,
         "resize not run: file system 201 has no method 2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp() once, so the volume and table entries are removed
        // before they are built again. Otherwise one case's freed volume or changed file system
        // number would carry over into the next.
        TearDown();
        SetUp();
        // The plug-in is a fixture member that SetUp() doesn't reset, so the answers changed by
        // earlier cases are put back by hand.
        plugin.mount_answer = 1;
        plugin.has_instance = true;
        if (c.setup) c.setup(part, plugin);
        std::string log = logged([&] { EXPECT_EQ(c.function(&request.data, c.method), 0); });
        EXPECT_TRUE(contains(log, std::string("MODE :opdispatch FUNC :run_fs_operation() TYPE:10 PAR :0 ") + c.message))
            << log;
        EXPECT_TRUE(calls.empty());
        if (c.notice) {
            expect_one_finished_notice();
        } else {
            EXPECT_TRUE(notices.empty());
        }
    }
    TearDown();
    SetUp();
    // Without a callback a refusal sends nothing (and does not crash).
    request.record.notify = nullptr;
    EXPECT_EQ(qv_recovery_data_for_file_system(&request.data, 2), 0);
    EXPECT_TRUE(notices.empty());
}

TEST_F(Dispatcher, FormatAlwaysRunsEntryZero) {
    // Number 1000 lies beyond 99, which move refuses as past the table. Getting 40 for it shows
    // that format ignores the requested number instead of checking it.
    for (uint32_t m : {0u, 3u, 9u, 1000u}) {
        calls.clear();
        EXPECT_EQ(qv_format_data_for_file_system(&request.data, m), 40);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].entry, 0);
    }
}

TEST_F(Dispatcher, WritingMethodsRefuseAMountedPartition) {
    EXPECT_EQ(qv_resize_data_for_file_system(&request.data, 3), 43);  // not mounted: runs
    EXPECT_EQ(qv_move_data_for_file_system(&request.data, 0), 40);
    ASSERT_EQ(calls.size(), 2u);
    calls.clear();

    par_volume* volume = part.par_info.par_volume;
    // These two fields make the volume count as mounted. The name matters too, because the refusal
    // quotes it as the mount point.
    volume->mount.handle = 3;
    std::snprintf(volume->mount.name, sizeof volume->mount.name, "/media/data");
    std::string log = logged([&] {
        EXPECT_EQ(qv_resize_data_for_file_system(&request.data, 3), 0);
        EXPECT_TRUE(notices.empty());
        EXPECT_EQ(qv_move_data_for_file_system(&request.data, 0), 0);
    });
    EXPECT_TRUE(calls.empty());
    for (const char* operation : {"resize", "move"}) {
        EXPECT_TRUE(contains(log, std::string("MODE :opdispatch FUNC :run_fs_operation() TYPE:10 PAR :0 ") + operation +
                                      " refused: device 0, partition at byte 0 is mounted at /media/data"))
            << operation << "\n"
            << log;
    }
    // The resize was refused first and had sent nothing by then, so exactly one notice is expected
    // after both calls.
    expect_one_finished_notice();                                       // from the move
    EXPECT_EQ(qv_recovery_data_for_file_system(&request.data, 0), 40);  // reading a mounted one is fine
}

TEST_F(Dispatcher, PartitionTableOperations) {
    qv_method_table scheme8 = {};
    scheme8.method[5] = method<5>;
    (*proc())[QV_PROC_PARTITION][8] = &scheme8;
    // Slot 7 of the partition row is empty, which gives the "no module" refusal. Scheme 8 has a
    // table with just entry 5 filled, so method 4 is refused and method 5 returns 45.
    request.data.target = 7;
    std::string log = logged([&] {
        EXPECT_EQ(qv_partition_operation_for_system(&request.data, 5), 0);
        request.data.target = 8;
        EXPECT_EQ(qv_partition_operation_for_system(&request.data, 4), 0);
        EXPECT_EQ(qv_partition_operation_for_system(&request.data, 5), 45);
    });
    EXPECT_TRUE(contains(log,
                         "MODE :opdispatch FUNC :qv_partition_operation_for_system() TYPE:10 PAR :0 partition "
                         "operation not run: no module handles partition scheme 7"))
        << log;
    EXPECT_TRUE(contains(log,
                         "MODE :opdispatch FUNC :qv_partition_operation_for_system() TYPE:10 PAR :0 partition "
                         "operation not run: partition scheme 8 has no method 4"))
        << log;
    EXPECT_TRUE(notices.empty());
    ASSERT_EQ(calls.size(), 1u);
    // Partition methods get the record as their first argument and null as the second. File-system
    // methods get the plug-in's instance first and the record second.
    EXPECT_EQ(calls[0].init_data, static_cast<void*>(&request.record));
    EXPECT_EQ(calls[0].request, nullptr);
}

TEST_F(Dispatcher, ARefusedScanStartedThroughTheHubEndsWithOneNotice) {
    // The full path: partition interface slot 23, the hub's copy, an
    // operation thread, the dispatcher, the notice on that thread.
    std::promise<void> finished;
    // The notify callback must convert to a plain function pointer, so its lambda can't capture
    // the promise and reaches it through this static pointer instead.
    static std::promise<void>* waiting;
    waiting = &finished;
    // The header and the request lie in one block, and the header carries the size of the whole
    // block. The request is otherwise valid, so the refusal has to come from the method number:
    // entry 0 would run, while entry 2 is empty.
    struct {
        exandp_info header;
        Request request;
    } start = {{0, 2, sizeof start, nullptr}, request};
    start.request.record.notify = [](qv_info_to_ui* info) {
        // The notice is stored before the promise is fulfilled, so it is in the vector when the
        // waiting test wakes up.
        collect(info);
        waiting->set_value();
    };
    // The slot table is shared by the whole process, so slot 0 is borrowed for this call and put
    // back afterwards.
    qv_solution_function saved = qv_get_solution_function()[0];
    qv_get_solution_function()[0] = qv_recovery_data_for_file_system;
    qv_get_ui_partition_interface()->start_operation(0, &start.header);
    // The wait has a limit, so a lost notice fails the test instead of hanging it. EXPECT lets the
    // test go on and restore slot 0 even then.
    EXPECT_EQ(finished.get_future().wait_for(10s), std::future_status::ready);
    qv_get_solution_function()[0] = saved;
    // expect_one_finished_notice() takes no lock itself, so the caller holds it here.
    std::lock_guard<std::mutex> hold(notices_mutex);
    expect_one_finished_notice();
}
