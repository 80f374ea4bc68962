// The partition interface on partition lists built in the test: queries,
// planning copies, the planning chain, and releasing a file system.
#include <gtest/gtest.h>

#include "ui_fixtures.h"

using ui_fixtures::contains;
using ui_fixtures::FakeFileSystem;
using ui_fixtures::logged;
using ui_fixtures::make_volume;

namespace {

// Slot of the device table that the fixture fills. The expected log texts spell out "device 5"
// and, for kDev + 1, "device 6", so they must change together with this value.
constexpr uint8_t kDev = 5;
// Extents are in bytes, and the expected messages give them in decimal: 9 * kMiB is the 9437184 in
// the texts about the gap.
constexpr uint64_t kMiB = 1 << 20;

// Sets only the device, kind and extent; other fields, such as par_volume, stay as qv_malloc
// returned them. The device goes into the entry and into its par_info. Entries come from qv_malloc
// because the engine's release function frees them in TearDown.
partition* new_entry(uint8_t dev, uint32_t kind, uint64_t start, uint64_t length) {
    auto* p = static_cast<partition*>(qv_malloc(sizeof(partition)));
    p->dev = dev;
    p->par_info.dev = dev;
    p->par_info.kind = kind;
    p->par_info.start = start;
    p->par_info.length = length;
    return p;
}

// Links p in just before the sentinel, which is the end of the circular list. current_head lets
// later code get from an entry to its own list, and the ordinal is the number of entries in front:
// raw, appended third, gets 2.
void append(partition* sentinel, partition* p) {
    p->next = sentinel;
    p->prev = sentinel->prev;
    sentinel->prev->next = p;
    sentinel->prev = p;
    p->current_head = sentinel;
    int ordinal = 0;
    for (partition* q = sentinel->next; q != p; q = q->next) ++ordinal;
    p->ordinal = static_cast<uint8_t>(ordinal);
}

// A planning step as a partition-table module would make it: a new list of
// copies of the current one, the operated entry replaced by a new entry
// with the requested extent.
int plan_step(void* request_data, uint32_t method) {
    // The partition request lies directly behind the qv_operation_data header, so data + 1 is its
    // address.
    auto* data = static_cast<qv_operation_data*>(request_data);
    auto* record = reinterpret_cast<qv_partition_request*>(data + 1);
    EXPECT_EQ(data->target, 2u);                       // the disk's scheme
    EXPECT_EQ(method, uint32_t{QV_PLAN_MOVE_RESIZE});  // the tests plan moves and resizes
    // The list is taken from the operated entry, not from the disk's head, so a step on a planned
    // entry copies the planned list it belongs to.
    partition* old_list = record->source->current_head;
    auto* sentinel = static_cast<partition*>(qv_malloc(sizeof(partition)));
    sentinel->next = sentinel->prev = sentinel;
    for (partition* p = old_list->next; p != old_list; p = p->next) {
        // The copy starts with kind and extent zero. Unless it replaces the operated entry it
        // keeps these zeros, and queries on it are answered through origin.
        partition* copy = new_entry(p->dev, 0, 0, 0);
        if (p == record->source) {
            copy->par_info = p->par_info;
            // The volume still belongs to the source entry; two entries must not share it. This is
            // also why the planned partition reports length 0 until it has a file system.
            copy->par_info.par_volume = nullptr;
            copy->par_info.start = record->operation.new_loff;
            // new_boff is the end of the extent, not its length: a shrink to 1..6 MiB gives 5 MiB.
            copy->par_info.length = record->operation.new_boff - record->operation.new_loff;
            record->result = copy;
        } else {
            copy->is_copy = 1;
            // Copying a copy takes over its origin, so the link goes straight to an entry that
            // holds its own data. That may be an entry planned in an earlier step, so earlier
            // lists have to outlive the later ones.
            copy->origin = p->is_copy ? p->origin : p;
        }
        append(sentinel, copy);
    }
    // plan_step always reports 1; the refusals seen in these tests come from the planning call
    // itself.
    return 1;
}

class PartitionInterface : public ::testing::Test {
protected:
    void SetUp() override {
        head = static_cast<disk_partition*>(qv_malloc(sizeof(disk_partition)));
        head->dev = kDev;
        head->scheme = 2;
        head->sentinel.next = head->sentinel.prev = &head->sentinel;
        head->sentinel.dev = kDev;
        // plan pointing at the real list's sentinel is the state without any planned step; the
        // tests check for it after undoing and after refusals.
        head->list = head->plan = &head->sentinel;
        fat = new_entry(kDev, QV_PART_ORDINARY, kMiB, 8 * kMiB);
        fat->par_info.par_volume = make_volume(FakeFileSystem::kType, "PHOTOS", "/media/photos");
        gap = new_entry(kDev, QV_PART_UNALLOCATED, 9 * kMiB, 3 * kMiB);
        raw = new_entry(kDev, QV_PART_ORDINARY, 12 * kMiB, 4 * kMiB);
        raw->par_info.par_volume = make_volume(QV_FS_RAW, "SPARE");
        // Appended by ascending start, which gives the ordinals 0, 1 and 2.
        for (partition* p : {fat, gap, raw}) append(&head->sentinel, p);
        qv_get_gold_partiton()[kDev] = head;
        // Planning calls reach plan_step through class 1 of the function table.
        qv_get_solution_function()[1] = plan_step;
    }
    void TearDown() override {
        qv_get_solution_function()[1] = nullptr;
        qv_release_partition_info(head);  // frees the planning lists too (ASan: nothing leaks)
        EXPECT_EQ(qv_get_gold_partiton()[kDev], nullptr);
    }
    // Takes the new start and end in bytes, not a length. A planned step returns the sentinel of
    // the new list, a refused one returns null.
    partition* plan(partition* entry, uint64_t start, uint64_t end) {
        qv_partition_operation oper = {start, end, QV_PART_ORDINARY, 0, 0};
        return ui->qv_parse_partition_operation(entry, &oper);
    }

    ui_partition_interface* ui = qv_get_ui_partition_interface();
    FakeFileSystem plugin;
    disk_partition* head = nullptr;
    partition *fat = nullptr, *gap = nullptr, *raw = nullptr;
};

}  // namespace

TEST_F(PartitionInterface, ListsAndQueriesTheRealList) {
    partition* list = ui->qv_get_disk_partition(kDev);
    EXPECT_EQ(list, &head->sentinel);
    // Asking the sentinel for its successor gives the first entry, and the last entry gives null
    // instead of wrapping round to the sentinel.
    EXPECT_EQ(ui->next_partition(list), fat);
    EXPECT_EQ(ui->next_partition(fat), gap);
    EXPECT_EQ(ui->next_partition(gap), raw);
    EXPECT_EQ(ui->next_partition(raw), nullptr);

    EXPECT_EQ(ui->qv_get_partition_system_tpye(fat), FakeFileSystem::kType);
    EXPECT_EQ(ui->qv_get_partition_system_tpye(gap), 0u);
    EXPECT_EQ(ui->start(gap), 9 * kMiB);
    EXPECT_EQ(ui->length(fat), 8 * kMiB);
    EXPECT_EQ(ui->length(gap), 0u);  // no file system, no length
    EXPECT_EQ(ui->free_space(fat), 4096u);
    EXPECT_EQ(ui->free_space(gap), 0u);
    EXPECT_EQ(ui->kind(gap), uint32_t{QV_PART_UNALLOCATED});
    EXPECT_EQ(ui->ordinal(raw), 2u);
    EXPECT_STREQ(ui->volume_name(raw), "SPARE");
    EXPECT_EQ(ui->mounted_name(raw), nullptr);  // named but not mounted
    EXPECT_STREQ(ui->mounted_name(fat), "/media/photos");
    EXPECT_EQ(ui->par_info_of(gap), &gap->par_info);
    // The mark is stored in the entry's par_info, where the planning test looks for it too.
    ui->set_mark(fat, 9);
    EXPECT_EQ(fat->par_info.ui_mark, 9);
    EXPECT_EQ(ui->reserved2(), 1);
    EXPECT_EQ(ui->reserved25(), 0);
    EXPECT_EQ(ui->qv_get_disk_system_partition_tpye(kDev), 2u);
    EXPECT_EQ(ui->qv_get_file_opera_t(fat), &plugin.instance.ops);

    std::string log = logged([&] {
        // 256 answers both for a device number that does not exist and for a device without a
        // list; only the log tells them apart, with TYPE 14 for the first and TYPE 10 for the
        // second.
        EXPECT_EQ(ui->qv_get_disk_system_partition_tpye(40), 256u);
        EXPECT_EQ(ui->qv_get_disk_system_partition_tpye(kDev + 1), 256u);
        EXPECT_EQ(ui->qv_get_disk_partition(kDev + 1), nullptr);
        EXPECT_EQ(ui->qv_get_file_opera_t(gap), nullptr);
        EXPECT_EQ(ui->qv_save_file_info("x", &fat->par_info), 0);
        EXPECT_EQ(ui->qv_searching_for_match_partition("x", nullptr), 0u);
    });
    const std::string scheme = "MODE :corehub FUNC :qv_get_disk_system_partition_tpye() ";
    EXPECT_TRUE(contains(log, scheme + "TYPE:14 PAR :0 device 40 does not exist")) << log;
    EXPECT_TRUE(contains(log, scheme + "TYPE:10 PAR :0 device 6 has no partition list")) << log;
    // This line comes from qv_get_disk_partition, which is logged under the name disk_head.
    EXPECT_TRUE(contains(log,
                         "MODE :corehub FUNC :disk_head() TYPE:10 PAR :0 device 6 has no partition list: partition "
                         "list not given"))
        << log;
    EXPECT_TRUE(contains(log,
                         "MODE :corehub FUNC :qv_get_file_opera_t() TYPE:10 PAR :0 device 5, partition at byte "
                         "9437184 has no known file system"))
        << log;
    // Without a started engine there is nothing to save with.
    EXPECT_TRUE(contains(log, "MODE :corehub FUNC :qv_save_file_info() TYPE:11 PAR :0 the engine is not started"))
        << log;
}

TEST_F(PartitionInterface, PlanningStepsChainAndStepBackUnwinds) {
    partition* first = plan(fat, kMiB, 6 * kMiB);  // shrink
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->step, 1);
    // head->plan follows the newest list, and qv_get_disk_partition then hands out that list
    // instead of the real one.
    EXPECT_EQ(head->plan, first);
    EXPECT_EQ(ui->qv_get_disk_partition(kDev), first);
    // A list's sentinel points through oper to the new entry in the list derived from it, and that
    // entry's prev_state points back to the sentinel. These two links form the chain that stepping
    // back unwinds.
    partition* shrunk = head->sentinel.oper;
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(shrunk->prev_state, &head->sentinel);
    EXPECT_EQ(ui->length(shrunk), 0u);  // the planned partition has no file system yet
    EXPECT_EQ(ui->start(shrunk), kMiB);

    // Walk the planning list; its copies answer for the real partitions.
    partition* copy_gap = ui->next_partition(shrunk);
    partition* copy_raw = ui->next_partition(copy_gap);
    EXPECT_EQ(ui->next_partition(copy_raw), nullptr);
    // The raw partition was not operated on, so its entry in the planned list is a copy, and the
    // queries below must return the real partition's values although its own fields are zero.
    ASSERT_TRUE(copy_raw->is_copy);
    EXPECT_EQ(ui->qv_get_partition_system_tpye(copy_raw), uint32_t{QV_FS_RAW});
    EXPECT_EQ(ui->kind(copy_gap), uint32_t{QV_PART_UNALLOCATED});
    EXPECT_STREQ(ui->volume_name(copy_raw), "SPARE");
    EXPECT_EQ(ui->par_info_of(copy_raw), &raw->par_info);
    // Marking a copy writes to the real entry, so the mark does not depend on the planned list.
    ui->set_mark(copy_raw, 4);
    EXPECT_EQ(raw->par_info.ui_mark, 4);

    // A second step derives from the newest list and carries step 2.
    partition* second = plan(copy_raw, 13 * kMiB, 16 * kMiB);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->step, 2);
    // The second step hangs on the first list's sentinel just as the first step hangs on the real
    // one.
    EXPECT_EQ(first->oper->prev_state, first);
    // An entry of an older list cannot fork the chain.
    std::string log = logged([&] { EXPECT_EQ(plan(fat, kMiB, 4 * kMiB), nullptr); });
    EXPECT_TRUE(contains(log,
                         "MODE :corehub FUNC :qv_parse_partition_operation() TYPE:10 PAR :0 device 5: operation not "
                         "planned: the partition at byte 1048576 is not in the current list"))
        << log;

    // Undoes the newest step only: plan goes back to the first list, whose oper link is cleared.
    // The pointer second is not used from here on.
    EXPECT_EQ(ui->qv_step_back_partition_operation(kDev), 1);
    EXPECT_EQ(head->plan, first);
    EXPECT_EQ(first->oper, nullptr);
    // Drops all remaining steps at once and ends at the real list.
    EXPECT_EQ(ui->step_back_all(kDev), 1);
    EXPECT_EQ(head->plan, &head->sentinel);
    EXPECT_EQ(head->sentinel.oper, nullptr);
    EXPECT_EQ(ui->qv_step_back_partition_operation(kDev), 0);  // nothing left to undo

    // Leave a planning list behind for the release in TearDown.
    EXPECT_NE(plan(raw, 12 * kMiB, 15 * kMiB), nullptr);
}

// Each refusal must return null and leave head->plan on the real list. A case without a message
// checks just that: asking for fat's present extent, 1..9 MiB, plans nothing.
TEST_F(PartitionInterface, PlanningRefusals) {
    struct Case {
        partition* entry;
        qv_partition_operation oper;
        const char* message;
    } cases[] = {
        {fat,
         {4 * kMiB, 2 * kMiB, QV_PART_ORDINARY, 0, 0},
         "device 5: operation not planned: the new end (byte 2097152) lies before the new start (byte 4194304)"},
        {gap,
         {9 * kMiB, 10 * kMiB, QV_PART_ORDINARY, QV_FS_FAT32, 100},
         "device 5: new partition not planned: block size 100 of file system 4 is outside 512 to "},
        {fat, {kMiB, 9 * kMiB, QV_PART_ORDINARY, 0, 0}, nullptr},  // unchanged: nothing to do
    };
    for (const Case& c : cases) {
        // The call takes a pointer to a modifiable operation, so it gets a copy and the case table
        // stays const.
        qv_partition_operation oper = c.oper;
        std::string log = logged([&] { EXPECT_EQ(ui->qv_parse_partition_operation(c.entry, &oper), nullptr); });
        if (c.message) {
            EXPECT_TRUE(contains(
                log, std::string("MODE :corehub FUNC :qv_parse_partition_operation() TYPE:10 PAR :0 ") + c.message))
                << c.message << "\n"
                << log;
        }
        EXPECT_EQ(head->plan, &head->sentinel);
    }
    std::string log = logged([&] {
        // Missing arguments are answered with 0 and a log line.
        EXPECT_EQ(ui->qv_set_current_patition(nullptr), 0);
        EXPECT_EQ(ui->qv_get_patition_func_invalid(nullptr, 1, nullptr), 0);
    });
    EXPECT_TRUE(contains(log, "MODE :corehub FUNC :qv_set_current_patition() TYPE:10 PAR :0 no planned list given"))
        << log;
    EXPECT_TRUE(contains(log,
                         "MODE :corehub FUNC :qv_get_patition_func_invalid() TYPE:10 PAR :0 no partition or no "
                         "answer buffer given"))
        << log;
}

TEST_F(PartitionInterface, OperationFlagsAndAdjustSizes) {
    char out[QV_FUNC_FLAG_BYTES] = {};
    ui->qv_get_patition_func_invalid(raw, QV_FUNC_KIND_RECOVERY, out);
    EXPECT_EQ(out[4], 0);  // the carving type has no metadata to read
    // The same buffer is used again, so this call has to turn the 0 left by the raw partition into
    // a 1.
    ui->qv_get_patition_func_invalid(fat, QV_FUNC_KIND_RECOVERY, out);
    EXPECT_EQ(out[4], 1);
    uint64_t sizes[4] = {};
    // sizes[0] is the free room in front of the partition and sizes[1] the room behind it. raw
    // starts at 12 MiB and the gap at 9 MiB, hence 3 MiB.
    ASSERT_EQ(ui->qv_get_adjust_size(raw, sizes), 1);
    EXPECT_EQ(sizes[0], 3 * kMiB);  // the gap before it
    EXPECT_EQ(sizes[1], 0u);        // the list ends after it
}

// Of the three calls only the one for fat reaches the plug-in. A null argument and the gap, which
// has no file system instance, are logged and release nothing.
TEST_F(PartitionInterface, FreeingAFileSystemReleasesTheInstance) {
    std::string log = logged([&] {
        ui->qv_free_file_system_data(ui->par_info_of(fat));
        ui->qv_free_file_system_data(nullptr);
        ui->qv_free_file_system_data(ui->par_info_of(gap));
    });
    // Asserted, not just expected, because the next line reads element 0.
    ASSERT_EQ(plugin.released.size(), 1u);
    EXPECT_EQ(plugin.released[0], &plugin.instance);
    const std::string place = "MODE :corehub FUNC :qv_free_file_system_data() ";
    EXPECT_TRUE(contains(log, place + "TYPE:0 PAR :0 releasing a partition's file system")) << log;
    EXPECT_TRUE(contains(log, place + "TYPE:10 PAR :0 no partition given: nothing released")) << log;
    EXPECT_TRUE(
        contains(log, place + "TYPE:10 PAR :0 device 5, partition at byte 9437184: file system 0 has no instance"))
        << log;
}
