// The scan-file tree: blocks built from the accumulator, links to parents,
// the folder index and its cycle protection, and the notices of a scan.
#include <gtest/gtest.h>

#include <set>

#include "volfw_fixture.h"

using volfw_test::file;
using volfw_test::folder;
using volfw_test::name_of;
using volfw_test::Scan;

namespace {

// The image is 64 KiB of zero bytes. The tests here hand their entries to the scan through add, so
// the image needs no file system in it.
std::vector<std::byte> small_image() { return std::vector<std::byte>(64 * 1024); }

}  // namespace

TEST(TreeBuilder, FlushPublishesOnlyWhatWasAccumulated) {
    auto image = small_image();
    Scan scan(image);
    // The return values tell the two outcomes apart: 1 means that no block was published, 2 that
    // one was. The block list is a ring, so a head whose next is itself means an empty tree.
    EXPECT_EQ(scan.flush(), 1);  // nothing to publish
    EXPECT_EQ(scan.inst()->tree_head->next, scan.inst()->tree_head);
    EXPECT_EQ(scan.add(file(10, 2, 5), "a.txt"), 1);  // buffered, not published
    EXPECT_EQ(scan.inst()->tree_head->next, scan.inst()->tree_head);
    EXPECT_EQ(scan.flush(), 2);
    EXPECT_NE(scan.inst()->tree_head->next, scan.inst()->tree_head);
    scan.finish();
}

TEST(TreeBuilder, PublishesABlockWhenTheRecordsReachTheBufferSize) {
    auto image = small_image();
    Scan scan(image);
    std::string name(100, 'n');
    int result = 1, added = 0;
    // The add that fills the buffer publishes the block itself and returns 2, which ends the loop.
    // That last record is counted as well.
    while (result == 1) {
        result = scan.add(file(100 + added, 2, 1), name);
        ++added;
    }
    EXPECT_EQ(result, 2);
    // The division rounds up to the first record that reaches the limit. With a buffer of 1000
    // bytes it would be the sixth: (1000 + 185) / 186 = 6, since five records make 930 bytes and
    // six make 1116.
    EXPECT_EQ(added, static_cast<int>((QV_MAX_BUFFER + 185) / 186));  // 86 + 100 bytes per record
    scan.finish();
}

TEST(TreeBuilder, BlocksHoldFoldersFirstThenFilesInOneChain) {
    auto image = small_image();
    Scan scan(image);
    scan.add(file(30, 2, 7), "first.txt");
    scan.add(folder(20, 2), "docs");
    // Folders and files are added alternately so that the order of the chain can't simply be the
    // order of the calls.
    scan.add(file(31, 2, 9), "second.txt", {{0, 2, 40}, {0, 1, 50}});
    scan.add(folder(21, 2), "pics");
    scan.finish();
    std::vector<std::string> chain;
    for (qv_scan_file_info* e : scan.entries()) chain.push_back(name_of(e));
    // Folders in the order added, then files from the lowest placed (added last).
    EXPECT_EQ(chain, (std::vector<std::string>{"docs", "pics", "second.txt", "first.txt"}));

    qv_scan_info_block* block = scan.inst()->tree_head->next;
    EXPECT_EQ(block->node_count, 4u);
    EXPECT_EQ(block->dir_count, 2u);
    // Packed sizes are counted here, not the space taken in memory: 344 for the four headers, 27
    // for the names and 36 for the two runs give 407.
    EXPECT_EQ(block->total_bytes, 4u * 86 + 4 + 4 + 9 + 10 + 2 * 18);
    qv_scan_file_info* docs = scan.named("docs");
    ASSERT_NE(docs->dir_record, nullptr);
    EXPECT_EQ(docs->dir_record->dir_id, 20u);
    EXPECT_EQ(docs->block, block);
    qv_scan_file_info* second = scan.named("second.txt");
    EXPECT_EQ(second->record_len, 86 + 10 + 2 * 18);
    EXPECT_EQ(qv_entry_runs(second)[1].block_start, 50u);
    // Files carry the counted flag and folders don't. The same split appears in a folder's
    // file_count, which leaves subfolders out.
    EXPECT_TRUE(second->flags & QV_FLAG_COUNTED);
    EXPECT_FALSE(docs->flags & QV_FLAG_COUNTED);
    EXPECT_EQ(scan.inst()->largest_id, 31u);
}

TEST(TreeBuilder, FilesOnlyBlockStartsRightAfterRoomForOneFolderRecord) {
    auto image = small_image();
    Scan scan(image);
    scan.add(file(30, 2, 7), "one");
    scan.add(file(31, 2, 7), "two");
    scan.finish();
    qv_scan_info_block* block = scan.inst()->tree_head->next;
    // Even without a folder the block keeps the space of one folder record, so the entries start
    // one record after dir_records. Code that finds the entry area from the folder count has to
    // allow for this.
    auto* entry_area = reinterpret_cast<uint8_t*>(block->dir_records + 1);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(block->first), entry_area);
    EXPECT_EQ(name_of(block->first), "two");
    EXPECT_EQ(name_of(block->first->next), "one");
    EXPECT_EQ(block->first->next->next, nullptr);
}

TEST(TreeBuilder, ChildrenWithAKnownParentAreLinkedAndCounted) {
    auto image = small_image();
    Scan scan(image);
    scan.add(folder(20, 2), "docs");
    // The folder must be published before the children are added, because parent has to point to
    // its final entry in the tree and not to a buffered copy.
    scan.flush();
    qv_scan_file_info* docs = scan.named("docs");
    qv_scan_file_info child = file(30, 20, 100);
    child.parent = docs;
    scan.add(child, "a");
    qv_scan_file_info deleted = file(31, 20, 50, QV_ENTRY_DELETED_FILE);
    deleted.parent = docs;
    scan.add(deleted, "b");
    qv_scan_file_info sub = folder(21, 20);
    sub.parent = docs;
    scan.add(sub, "sub");
    scan.finish();
    // The deleted file counts like a normal one, giving 2 files and 100 + 50 = 150 bytes. The
    // subfolder joins the child list but adds nothing to either figure.
    EXPECT_EQ(docs->dir_record->file_count, 2u);
    EXPECT_EQ(docs->dir_record->total_size, 150u);
    std::vector<std::string> children;
    for (qv_scan_file_info* c = docs->dir_record->first_child; c != nullptr; c = c->next_in_dir) {
        children.push_back(name_of(c));
    }
    EXPECT_EQ(children, (std::vector<std::string>{"a", "b", "sub"}));  // in the order added
}

TEST(FolderIndex, FlatAndHashedFormsFindFoldersAndRefuseCycles) {
    // The two limits lie on either side of 0x200000, that is 2097152, where the index changes from
    // form 0 to form 1. Both forms must give the same answers below.
    for (uint64_t max_id : {uint64_t{1000}, uint64_t{10000000}}) {
        SCOPED_TRACE(max_id);
        auto image = small_image();
        Scan scan(image, max_id);
        EXPECT_EQ(scan.inst()->dir_form, max_id > 0x200000 ? 1u : 0u);
        scan.add(folder(5, 5), "self");
        scan.add(folder(6, 7), "loop-a");
        scan.add(folder(7, 6), "loop-b");
        scan.add(folder(8, 2), "fine");
        scan.flush();
        qv_scan_file_info child = file(40, 8, 1);
        scan.add(child, "child");
        scan.add(file(41, 999, 1), "orphan-in-range");
        scan.add(file(42, 900000, 1), "orphan-beyond");
        scan.finish();

        EXPECT_EQ(find_parent(scan.inst(), scan.named("child")), 0);
        EXPECT_EQ(scan.named("child")->parent, scan.named("fine"));
        EXPECT_EQ(find_parent(scan.inst(), scan.named("self")), 2);
        EXPECT_EQ(scan.named("self")->parent, nullptr);
        // The order of these calls matters. Linking loop-a under loop-b is allowed while loop-b
        // has no parent; after that, loop-b under loop-a would make a ring that a walk up the
        // parents never leaves.
        EXPECT_EQ(find_parent(scan.inst(), scan.named("loop-a")), 0);  // loop-b has no parent yet
        EXPECT_EQ(find_parent(scan.inst(), scan.named("loop-b")), 2);  // would close the cycle
        EXPECT_EQ(scan.named("loop-b")->parent, nullptr);
        // The ids added here go no higher than 42. Raising the limit to 1000 puts parent 999
        // inside the range, where a missing folder gives 2, and leaves 900000 outside it, which
        // gives 1.
        scan.inst()->largest_id = 1000;
        EXPECT_EQ(find_parent(scan.inst(), scan.named("orphan-in-range")), 2);
        EXPECT_EQ(find_parent(scan.inst(), scan.named("orphan-beyond")), 1);
        EXPECT_NE(scan.log().find(" MODE :scan_file_info.cpp FUNC :find_parent() TYPE:20 "), std::string::npos);
    }
}

TEST(TreeNotices, EveryFileIsAnnouncedOnceAndFolderOnlyBlocksAreNot) {
    auto image = small_image();
    Scan scan(image);
    scan.add(folder(20, 2), "a");
    scan.add(folder(21, 2), "b");
    scan.flush();  // a block of two folders: not announced entry by entry
    scan.add(folder(22, 2), "c");
    scan.flush();  // a block of one folder: announced
    const int files = 3000;
    for (int i = 0; i < files; ++i) scan.add(file(100 + i, 20, 1), "file" + std::to_string(i));
    scan.finish();
    // The notices are filled in by another thread, so the lists are read under their mutex.
    std::lock_guard<std::mutex> hold(scan.notices().mutex);
    // A multiset keeps duplicates, so an entry announced twice raises both its count and the
    // total. The total of 3001 is the 3000 files plus folder c.
    std::multiset<std::string> names;
    for (const qv_scan_file_info* e : scan.notices().found) names.insert(name_of(e));
    EXPECT_EQ(names.count("a"), 0u);
    EXPECT_EQ(names.count("c"), 1u);
    EXPECT_EQ(names.size(), static_cast<size_t>(files) + 1);
    for (int i = 0; i < files; i += 499) EXPECT_EQ(names.count("file" + std::to_string(i)), 1u);
    for (const qv_scan_file_info* e : scan.notices().found) EXPECT_TRUE(e->flags & QV_FLAG_DELIVERED);
}

// A block published just as the notification thread finds nothing more to
// announce must still be announced, by that thread or by a new one.
TEST(TreeNotices, ABlockPublishedAsTheThreadRunsOutIsStillAnnounced) {
    auto image = small_image();
    // Whether the second block arrives in the critical moment depends on timing, so one round
    // proves little and the test repeats it 400 times.
    for (int round = 0; round < 400; ++round) {
        Scan scan(image);
        scan.add(file(30, 2, 1), "first");
        scan.flush();
        // Publish the next block the moment the thread has announced the
        // first, as it looks for more.
        for (;;) {
            // The lock lasts for one pass of the loop. Holding it longer would keep the
            // notification thread from recording the notice this loop waits for.
            std::lock_guard<std::mutex> hold(scan.notices().mutex);
            if (!scan.notices().found.empty()) break;
        }
        scan.add(file(31, 2, 1), "second");
        scan.finish();
        std::lock_guard<std::mutex> hold(scan.notices().mutex);
        ASSERT_EQ(scan.notices().found.size(), 2u) << "round " << round;
    }
}

TEST(TreeNotices, AFolderScanAnnouncesOnlyEntriesOfThatFolderOrUnknown) {
    auto image = small_image();
    Scan scan(image);
    // The target has to be set before the first add, since a published block may be announced
    // straight away.
    scan.request().target_id = 20;
    scan.add(file(30, 20, 1), "inside");
    scan.add(file(31, 21, 1), "elsewhere");
    scan.add(file(32, QV_ID_UNKNOWN, 1), "unknown");
    scan.finish();
    std::set<std::string> names;
    for (const qv_scan_file_info* e : scan.notices().found) names.insert(name_of(e));
    EXPECT_EQ(names, (std::set<std::string>{"inside", "unknown"}));
}

TEST(TreeNotices, ProgressPerBlockGrowsAndStaysBelowTheTotal) {
    auto image = small_image();
    Scan scan(image);
    scan.sender().progress_mode = 1;
    scan.sender().total = 1000;
    // Each flush publishes a block with one entry, so three blocks must give exactly three
    // progress notices.
    for (int block = 0; block < 3; ++block) {
        scan.add(file(30 + block, 2, 1), "entry-" + std::to_string(block));
        scan.flush();
    }
    scan.finish();
    std::lock_guard<std::mutex> hold(scan.notices().mutex);
    ASSERT_EQ(scan.notices().progress.size(), 3u);
    uint64_t previous = 0;
    for (auto [total, done] : scan.notices().progress) {
        EXPECT_EQ(total, 1000u);
        // previous starts at 0, so even the first notice must report some progress, and equal
        // values in a row fail as well.
        EXPECT_GT(done, previous);
        EXPECT_LT(done, 1000u);
        previous = done;
    }
}

TEST(FolderIterator, VisitsFoldersInTheOrderFoundAcrossBlocks) {
    auto image = small_image();
    Scan scan(image);
    scan.add(folder(20, 2), "a");
    scan.add(file(30, 20, 1), "f");
    scan.flush();
    scan.add(folder(21, 2), "b");
    scan.add(folder(22, 2), "c");
    scan.finish();
    // Null cursors start the walk at the first folder. Each call moves them on, past the file in
    // the first block and into the second block.
    qv_scan_info_block* block = nullptr;
    qv_scan_file_info* entry = nullptr;
    std::vector<std::string> order;
    while (next_folder_to_visit(scan.inst(), &block, &entry) == 1) order.push_back(name_of(entry));
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(name_of(entry), "c");  // the cursors stay on the last folder
}

TEST(TypeFilter, OptionBitsChooseTheEntryTypes) {
    struct Case {
        uint32_t mode;
        bool file, folder, deleted_file, deleted_folder;
    } cases[] = {
        {0x10, true, true, true, true}, {0, false, true, false, false},   {0x07, false, true, true, true},
        {0x0F, true, true, true, true}, {0x09, true, true, false, false},
    };
    // In the table 0x10 lets all four types through. Without it, plain files pass in the rows with
    // bit 0x08 (0x09 and 0x0F) and fail without it (0x07), while existing folders pass in every
    // row, even for mode 0.
    for (const Case& c : cases) {
        EXPECT_EQ(entry_passes_filter(QV_ENTRY_FILE, c.mode), c.file) << c.mode;
        EXPECT_EQ(entry_passes_filter(QV_ENTRY_FOLDER, c.mode), c.folder) << c.mode;
        EXPECT_EQ(entry_passes_filter(QV_ENTRY_DELETED_FILE, c.mode), c.deleted_file) << c.mode;
        EXPECT_EQ(entry_passes_filter(QV_ENTRY_LOST_FOLDER, c.mode), c.deleted_folder) << c.mode;
    }
    // A type that is none of the four above is refused even in the mode that lets all of them
    // through.
    EXPECT_FALSE(entry_passes_filter(3, 0x10));
}
