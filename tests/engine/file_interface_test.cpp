// The file interface over scan-tree entries built in the test.
#include <gtest/gtest.h>

#include "ui_fixtures.h"

using ui_fixtures::contains;
using ui_fixtures::FakeFileSystem;
using ui_fixtures::logged;
using ui_fixtures::name_of;
using ui_fixtures::Tree;

namespace {

class FileInterface : public ::testing::Test {
protected:
    void SetUp() override { part.par_info.par_volume = ui_fixtures::make_volume(FakeFileSystem::kType, "DATA"); }
    // The release works through the partition's info, so the volume may be freed only after it.
    void TearDown() override {
        // Releasing the file system frees the virtual folders and unbinds the interface.
        qv_get_ui_partition_interface()->qv_free_file_system_data(&part.par_info);
        qv_free(part.par_info.par_volume);
    }
    ui_file_interface* ui = qv_get_ui_file_intertace();
    FakeFileSystem plugin;
    partition part = {};
    Tree tree;
};

// The length goes in as the size of the text already in the buffer and comes out as the size of
// the whole path. start has to fit into QV_UI_PATH_BYTES, because it is copied without a check. A
// zero result becomes "<refused>", which keeps a refusal apart from the valid empty path of a top
// folder.
std::string path_of(ui_file_interface* ui, qv_scan_file_info* node, std::string start = "") {
    char buffer[QV_UI_PATH_BYTES] = {};
    std::memcpy(buffer, start.data(), start.size());
    uint32_t length = static_cast<uint32_t>(start.size());
    if (!ui->qv_get_scan_info_path(node, buffer, &length)) return "<refused>";
    return std::string(buffer, length);
}

}  // namespace

TEST_F(FileInterface, PathListsTheAncestorsTopmostFirst) {
    qv_scan_file_info* top = tree.add("T", QV_ENTRY_FOLDER, 0, QV_FLAG_TOP);
    qv_scan_file_info* a = tree.under(top, "A", QV_ENTRY_FOLDER);
    qv_scan_file_info* b = tree.under(a, "Bee", QV_ENTRY_FOLDER);
    qv_scan_file_info* file = tree.under(b, "f.txt", QV_ENTRY_FILE);
    qv_scan_file_info* direct = tree.under(top, "g", QV_ENTRY_FILE);
    // The path holds the folders above the entry, each followed by a slash, and leaves out the
    // entry's own name. To get a full path, the caller puts the name in the buffer first.
    EXPECT_EQ(path_of(ui, file), "T/A/Bee/");
    EXPECT_EQ(path_of(ui, direct), "T/");
    EXPECT_EQ(path_of(ui, top), "");
    EXPECT_EQ(path_of(ui, file, "f.txt"), "T/A/Bee/f.txt");  // text already in the buffer moves right

    // A parent chain that loops is refused instead of running forever.
    a->parent = b;
    // The parents now run from Bee to A and back to Bee, so the walk from the file never reaches
    // T.
    std::string log = logged([&] { EXPECT_EQ(path_of(ui, file), "<refused>"); });
    EXPECT_TRUE(contains(log, "MODE :corehub FUNC :qv_get_scan_info_path() TYPE:10 PAR :0 the path of entry ")) << log;
    EXPECT_TRUE(contains(log, "is longer than 4096 bytes or its parents loop: path not read")) << log;
    // The entry used here hangs directly under T, outside the loop, so the missing buffer is the
    // one reason left for a refusal.
    log = logged([&] {
        uint32_t length = 0;
        EXPECT_EQ(ui->qv_get_scan_info_path(direct, nullptr, &length), 0);
    });
    EXPECT_TRUE(contains(log, "MODE :corehub FUNC :qv_get_scan_info_path() TYPE:10 PAR :0 no path buffer given"))
        << log;
}

TEST_F(FileInterface, NamesAndDisplayNames) {
    // With this flag the stored name is just an extension. The display name is then built from the
    // serial number: 17 and "jpg" give "qv_file17.jpg", while the plain name slot still returns
    // "jpg".
    qv_scan_file_info* carved = tree.add("jpg", QV_ENTRY_FILE, 10, QV_FLAG_EXT_NAME);
    carved->file_serial = 17;
    qv_scan_file_info* plain = tree.add("report.doc", QV_ENTRY_FILE);
    // The slot is a generic parameter, so one helper serves both name functions. The text is cut
    // by the returned length and needs no terminating zero.
    auto read = [](auto slot, qv_scan_file_info* node) {
        char buffer[QV_UI_NAME_BYTES];
        uint32_t length = 0;
        slot(node, buffer, &length);
        return std::string(buffer, length);
    };
    EXPECT_EQ(read(ui->qv_get_scan_info_name_exp, carved), "qv_file17.jpg");
    EXPECT_EQ(read(ui->qv_get_scan_info_name, carved), "jpg");
    EXPECT_EQ(read(ui->qv_get_scan_info_name_exp, plain), "report.doc");
    EXPECT_EQ(ui->get_ext_name(carved), 1u);
    EXPECT_EQ(ui->get_ext_name(plain), 0u);
}

TEST_F(FileInterface, VirtualFoldersStartWithATopFolder) {
    // The first folder created in an empty view brings a "." folder with it. The call returns the
    // named folder, while the view's list starts with the block of ".".
    qv_scan_file_info* pictures = ui->qv_create_dir_scan_info(ui, "Pictures", 2);
    ASSERT_NE(pictures, nullptr);
    ASSERT_NE(ui->view2_folders, nullptr);
    qv_scan_file_info* dot = ui->view2_folders->first;
    EXPECT_EQ(name_of(dot), ".");
    EXPECT_EQ(dot->file_id, 0u);
    // The flags match those of a named virtual folder apart from QV_FLAG_TOP, which marks "." as
    // the end of a parent chain.
    EXPECT_EQ(dot->flags, QV_FLAG_SYNTHETIC | QV_FLAG_RUNS_COMPLETE | QV_FLAG_INTACT_HINT | QV_FLAG_TOP);
    EXPECT_EQ(ui->view2_folders->next->first, pictures);
    EXPECT_EQ(ui->view2_folders->next->next, nullptr);
    EXPECT_EQ(ui->view1_folders, nullptr);

    // The folder entry lives in its own one-entry block with its record.
    qv_scan_info_block* block = pictures->block;
    EXPECT_EQ(block->first, pictures);
    // The 8 matches the length of "Pictures", so a folder name of another length changes this sum.
    EXPECT_EQ(block->dir_bytes, 43u + 8u);
    EXPECT_EQ(block->max_dir_id, QV_ID_UNKNOWN);
    EXPECT_EQ(block->min_dir_id, QV_ID_UNKNOWN);
    EXPECT_EQ(block->node_count, 1u);
    EXPECT_EQ(block->dir_count, 1u);
    // The folder's record lies in the block's own storage, so the pointer is good only as long as
    // the block is.
    EXPECT_EQ(pictures->dir_record, block->dir_records);
    EXPECT_EQ(pictures->dir_record->view, 2u);
    EXPECT_EQ(pictures->dir_record->dir_id, QV_ID_UNKNOWN);
    EXPECT_EQ(pictures->type, uint32_t{QV_ENTRY_LOST_FOLDER});
    EXPECT_EQ(pictures->flags, QV_FLAG_SYNTHETIC | QV_FLAG_RUNS_COMPLETE | QV_FLAG_INTACT_HINT);
    EXPECT_EQ(pictures->file_id, QV_ID_UNKNOWN);
    // The parent id 0 is the file_id of ".", which ties the new folder to the view's top folder.
    // Its own id stays unknown.
    EXPECT_EQ(pictures->parent_id, 0u);

    qv_scan_file_info* music = ui->qv_create_dir_scan_info(ui, "Music", 2);
    // New folders go to the end of the block list, so the order is ".", "Pictures", "Music".
    EXPECT_EQ(ui->view2_folders->next->next->first, music);
    EXPECT_EQ(ui->view2_folders->next->next->next, nullptr);  // no second "."
    // The length has to cover the whole name. Passing 4 looks for "Musi" and finds nothing, and a
    // view whose list is still null gives null as well.
    EXPECT_EQ(ui->find_virtual_folder(ui->view2_folders, "Music", 5), music);
    EXPECT_EQ(ui->find_virtual_folder(ui->view2_folders, "Music", 4), nullptr);
    EXPECT_EQ(ui->find_virtual_folder(ui->view1_folders, "Music", 5), nullptr);
    EXPECT_EQ(ui->qv_create_dir_scan_info(ui, "Other", 3), nullptr);

    // Files linked into a view-2 folder are found by name prefix.
    qv_scan_file_info* a = tree.add("a", QV_ENTRY_FILE, 1);
    qv_scan_file_info* holiday = tree.add("holiday.jpg", QV_ENTRY_FILE, 100);
    ui->qv_set_parent_scan_info(music, a, 2);
    ui->qv_set_parent_scan_info(music, holiday, 2);
    // The first file in the folder is "a", so the search has to go on to the second one to find
    // this prefix.
    EXPECT_EQ(ui->find_in_virtual_folder(ui->view2_folders, "Music", "holi"), holiday);
    EXPECT_EQ(ui->find_in_virtual_folder(ui->view2_folders, "Music", "ab"), nullptr);  // longer than "a"
    EXPECT_EQ(music->dir_record->file_count, 2u);
    // Linking adds the file sizes to the folder's record: 1 + 100 = 101.
    EXPECT_EQ(music->dir_record->total_size, 101u);

    std::string log = logged([&] { EXPECT_EQ(ui->qv_create_dir_scan_info(ui, nullptr, 2), nullptr); });
    EXPECT_TRUE(contains(log, "MODE :corehub FUNC :qv_create_dir_scan_info() TYPE:10 PAR :0 no folder name given"))
        << log;
}

TEST_F(FileInterface, LinkingAppendsInEachViewAndCountsFiles) {
    qv_scan_file_info* folder = tree.add("dir", QV_ENTRY_FOLDER);
    qv_scan_file_info* sub = tree.add("sub", QV_ENTRY_FOLDER);
    qv_scan_file_info* one = tree.add("one", QV_ENTRY_FILE, 10);
    qv_scan_file_info* two = tree.add("two", QV_ENTRY_DELETED_FILE, 20);
    // The same four entries are linked again in each of the three views, which works because every
    // view has its own parent and next links. The folder's record with its head and counters has
    // no such split, so it is cleared at the start of each round. Without that, the second round
    // would begin with 2 files and 30 bytes already counted.
    for (int style = 0; style < 3; ++style) {
        *folder->dir_record = {};
        ASSERT_EQ(ui->qv_set_parent_scan_info(folder, one, style), 1);
        ui->qv_set_parent_scan_info(folder, sub, style);
        ui->qv_set_parent_scan_info(folder, two, style);
        ui->qv_set_parent_scan_info(folder, two, style);  // the tail again: no loop, no second count
        EXPECT_EQ(ui->qv_get_parent_scan_info(two, style), folder) << style;
        EXPECT_EQ(ui->qv_get_dir_head(folder), one);
        EXPECT_EQ(ui->qv_get_dir_file_next(one, style), sub) << style;
        EXPECT_EQ(ui->qv_get_dir_file_next(sub, style), two) << style;
        // Just the two files count. The subfolder is linked into the chain but adds nothing, while
        // the deleted file counts like a normal one, so the size is 10 + 20 = 30.
        EXPECT_EQ(ui->qv_get_dir_files(folder), 2u);
        EXPECT_EQ(ui->qv_get_dir_size(folder), 30u);
    }
    // Views run from 0 to 2, so 3 is the first number past the end. The getters answer null and
    // the setter 0, and each of them logs under its own name. A null parent is refused with a
    // different text, even though view 0 exists.
    std::string log = logged([&] {
        EXPECT_EQ(ui->qv_get_parent_scan_info(one, 3), nullptr);
        EXPECT_EQ(ui->qv_get_dir_file_next(one, 3), nullptr);
        EXPECT_EQ(ui->qv_set_parent_scan_info(folder, tree.add("x", 0), 3), 0);
        EXPECT_EQ(ui->qv_set_parent_scan_info(nullptr, one, 0), 0);
    });
    for (const char* slot : {"qv_get_parent_scan_info()", "qv_get_dir_file_next()", "qv_set_parent_scan_info()"}) {
        EXPECT_TRUE(contains(log, std::string("MODE :corehub FUNC :") + slot + " TYPE:20 PAR :0 view 3 does not exist"))
            << slot << "\n"
            << log;
    }
    EXPECT_TRUE(contains(log,
                         "MODE :corehub FUNC :qv_set_parent_scan_info() TYPE:10 PAR :0 no file entry or no parent "
                         "folder given"))
        << log;
    EXPECT_EQ(ui->qv_get_dir_files(folder), 2u);  // the refused link counted nothing
}

TEST_F(FileInterface, UiUseCountsAFileOnceAndUncountsIt) {
    qv_scan_file_info* folder = tree.add("dir", QV_ENTRY_FOLDER);
    qv_scan_file_info* file = tree.under(folder, "f", QV_ENTRY_FILE, 500);
    // The counters start at made-up values, so the test can tell a change by one file from a count
    // made afresh.
    folder->dir_record->file_count = 3;
    folder->dir_record->total_size = 1000;
    // The second identical call must change nothing. The counters move only when the mark itself
    // changes: 3 files and 1000 bytes become 4 and 1500, and clearing the mark twice takes them
    // back just once.
    ui->qv_set_file_ui_use(file, 1);
    ui->qv_set_file_ui_use(file, 1);
    EXPECT_EQ(ui->get_file_ui_use(file), 1u);
    EXPECT_EQ(folder->dir_record->file_count, 4u);
    EXPECT_EQ(folder->dir_record->total_size, 1500u);
    ui->qv_set_file_ui_use(file, 0);
    ui->qv_set_file_ui_use(file, 0);
    EXPECT_EQ(ui->get_file_ui_use(file), 0u);
    EXPECT_EQ(folder->dir_record->file_count, 3u);
    EXPECT_EQ(folder->dir_record->total_size, 1000u);
}

TEST_F(FileInterface, ParentCompleteFollowsTheChainToTheTop) {
    qv_scan_file_info* top = tree.add(".", QV_ENTRY_FOLDER, 0, QV_FLAG_TOP);
    qv_scan_file_info* lost = tree.add("lost", QV_ENTRY_LOST_FOLDER);
    qv_scan_file_info* in_top = tree.under(tree.under(top, "d", QV_ENTRY_FOLDER), "f", QV_ENTRY_FILE);
    qv_scan_file_info* in_lost = tree.under(lost, "g", QV_ENTRY_FILE);
    qv_scan_file_info* announced = tree.under(lost, "h", QV_ENTRY_FILE);
    announced->flags = QV_FLAG_PARENT_COMPLETE;
    // The walk goes from f over d to ".", whose top flag means complete.
    EXPECT_EQ(ui->qv_check_file_parent_complete(in_top), 1u);
    // The chain ends at the lost folder, which has neither a parent nor the top flag, so reaching
    // the end of a chain isn't enough.
    EXPECT_EQ(ui->qv_check_file_parent_complete(in_lost), 0u);
    // The entry's own flag settles the answer, although it lies in the same lost folder as the
    // entry before.
    EXPECT_EQ(ui->qv_check_file_parent_complete(announced), 1u);
    lost->parent = in_lost;  // a loop ends the walk with "not complete"
    in_lost->parent = lost;
    EXPECT_EQ(ui->qv_check_file_parent_complete(in_lost), 0u);
}

TEST_F(FileInterface, FileSystemBindingTimesAndRoot) {
    qv_scan_file_info root_entry = {};
    // The instance borrows the address of a local entry, which makes it easy to see that
    // qv_get_boot_info() hands out the instance's root and not a copy.
    plugin.instance.root = &root_entry;
    qv_scan_file_info* file = tree.add("f", QV_ENTRY_FILE);
    file->time = 2024;
    qv_entry_time time = {};
    // Without a bound partition the call leaves the zeroed time as it was, so a caller has to
    // clear the structure first to recognise this case.
    ui->get_time(ui, file, &time);  // no partition bound yet: no time
    EXPECT_EQ(time.year, 0u);

    partition other = {};
    EXPECT_EQ(ui->qv_set_filesys_info(ui, &part.par_info), 1);
    // The result is 1 even though the first partition stays bound. A caller who needs to know
    // which one is in use has to look at current_par.
    EXPECT_EQ(ui->qv_set_filesys_info(ui, &other.par_info), 1);  // a second partition does not rebind
    EXPECT_EQ(ui->current_par, &part.par_info);
    ui->get_time(ui, file, &time);
    // The year now comes from the file's raw time value by way of the bound plug-in, so the same
    // call that gave nothing before gives 2024.
    EXPECT_EQ(time.year, 2024u);
    EXPECT_EQ(ui->qv_get_boot_info(ui), &root_entry);

    // Releasing unbinds: the interface is free for the next partition.
    qv_get_ui_partition_interface()->qv_free_file_system_data(&part.par_info);
    ASSERT_EQ(plugin.released.size(), 1u);
    EXPECT_EQ(plugin.released[0], &plugin.instance);
    // An unbound interface is marked by these fields pointing at themselves, not by null. Code
    // that tests them against null would take the interface for bound.
    EXPECT_EQ(ui->current_par, static_cast<void*>(&ui->current_par));
    EXPECT_EQ(ui->time_function, static_cast<void*>(&ui->time_function));
    std::string log = logged([&] { EXPECT_EQ(ui->qv_get_boot_info(ui), nullptr); });
    EXPECT_TRUE(
        contains(log, "MODE :corehub FUNC :qv_get_boot_info() TYPE:10 PAR :0 no partition bound: no root folder"))
        << log;

    // Binding needs a mounted instance. Without one the call returns 0 and logs which partition
    // was refused.
    plugin.has_instance = false;
    log = logged([&] { EXPECT_EQ(ui->qv_set_filesys_info(ui, &part.par_info), 0); });
    EXPECT_TRUE(contains(log,
                         "MODE :corehub FUNC :qv_set_filesys_info() TYPE:10 PAR :0 device 0, partition at byte 0: "
                         "file system 201 has no instance"))
        << log;
    // Put back so that the release in TearDown() finds the plug-in with its instance again.
    plugin.has_instance = true;
}

TEST_F(FileInterface, NullEntriesAreLoggedWithTheSlotsText) {
    // Each of these slots has to check its entry before using it. Those that return a value give
    // 0, which for an id or a use mark looks like a normal answer, so the log line is what tells
    // the two apart.
    std::string log = logged([&] {
        EXPECT_EQ(ui->qv_get_scan_info_id(nullptr), 0u);
        EXPECT_EQ(ui->qv_set_parent_node(nullptr, 5), 0);
        ui->qv_set_file_ui_use(nullptr, 1);
        EXPECT_EQ(ui->get_file_ui_use(nullptr), 0u);
    });
    for (const char* slot :
         {"qv_get_scan_info_id()", "qv_set_parent_node()", "qv_set_file_ui_use()", "get_file_ui_use()"}) {
        EXPECT_TRUE(contains(log, std::string("MODE :corehub FUNC :") + slot + " TYPE:10 PAR :0 no file entry given"))
            << slot << "\n"
            << log;
    }
}
