// The parent resolver: entries found before their folders are linked once
// the folder turns up; the others end in lost folders.
#include <gtest/gtest.h>

#include "volfw_fixture.h"

using volfw_test::file;
using volfw_test::folder;
using volfw_test::name_of;
using volfw_test::Scan;

namespace {

// Follows first_child and then next_in_dir, so the names come out in link order. A null parent or
// an entry without a dir_record gives an empty list, so a folder that was never found shows up as
// a failed comparison instead of a crash.
std::vector<std::string> children(const qv_scan_file_info* parent) {
    std::vector<std::string> names;
    if (parent == nullptr || parent->dir_record == nullptr) return names;
    for (qv_scan_file_info* c = parent->dir_record->first_child; c != nullptr; c = c->next_in_dir) {
        names.push_back(name_of(c));
    }
    return names;
}

// The id is written after set_root_entry, so it holds whatever that call stores in the entry.
qv_scan_file_info root_template() {
    qv_scan_file_info root = {};
    set_root_entry(&root);
    root.file_id = volfw_test::kRootId;
    return root;
}

// With both its own id and its parent id unknown, such an entry can't be matched to a folder. It
// is grouped by the name given to scan.add, which here is the extension itself: "jpg" ends up in
// LOST_jpg.
qv_scan_file_info extension(uint64_t serial) {
    qv_scan_file_info entry = file(QV_ID_UNKNOWN, QV_ID_UNKNOWN, 10);
    entry.flags |= QV_FLAG_EXT_NAME;
    entry.file_serial = static_cast<uint32_t>(serial);
    return entry;
}

}  // namespace

TEST(ParentResolver, LinksEntriesToFoldersFoundLaterAndLosesTheRest) {
    std::vector<std::byte> image(64 * 1024);
    Scan scan(image);
    qv_parent_resolver* resolver = start_parent_resolver(scan.inst(), &scan.request(), nullptr);
    ASSERT_NE(resolver, nullptr);
    scan.add(root_template(), ".");
    scan.add(file(30, 500, 5), "early.txt");  // its folder (an id above all seen so far) comes later
    scan.add(file(31, 90, 5), "orphan-a");    // folder 90 never turns up
    scan.add(file(32, 90, 5), "orphan-b");
    scan.add(file(33, 91, 5), "orphan-c");
    scan.add(extension(7), "jpg");
    scan.add(extension(8), "jpg");
    scan.add(extension(9), "png");
    // This folder names itself as its parent, the shortest possible cycle.
    scan.add(folder(40, 40), "self");
    // Closes the current block, so "docs" arrives in a later block than the file that waits for
    // it.
    scan.flush();
    scan.add(folder(500, 2), "docs");
    scan.finish();
    // The tree is examined only after this call, which comes after scan.finish().
    finish_parent_resolver(resolver);

    qv_scan_file_info* root = scan.named(".");
    EXPECT_EQ(scan.inst()->root, root);
    EXPECT_EQ(children(scan.named("docs")), (std::vector<std::string>{"early.txt"}));
    qv_scan_file_info* lost = scan.named("LOST_FILE");
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->parent, root);
    std::vector<std::string> lost_folders = children(lost);
    // Sorted because the order of the lost folders isn't part of what is checked. Three are
    // numbered, for missing folder 90, missing folder 91 and the cycle of "self"; the other two
    // stand for the extensions jpg and png.
    std::sort(lost_folders.begin(), lost_folders.end());
    EXPECT_EQ(lost_folders,
              (std::vector<std::string>{"LOST_FILE0", "LOST_FILE1", "LOST_FILE2", "LOST_jpg", "LOST_png"}));
    qv_scan_file_info* a = scan.named("orphan-a");
    EXPECT_EQ(a->parent, scan.named("orphan-b")->parent);  // one lost folder per missing folder
    EXPECT_NE(a->parent, scan.named("orphan-c")->parent);
    EXPECT_EQ(children(scan.named("LOST_jpg")).size(), 2u);
    EXPECT_EQ(scan.named("self")->parent->parent, lost);  // a cycle is cut loose
    EXPECT_NE(scan.log().find(" MODE :scan_file_info.cpp FUNC :find_parent() TYPE:20 "), std::string::npos);
    for (const char* name : {"early.txt", "orphan-a", "orphan-c"}) {
        EXPECT_TRUE(scan.named(name)->flags & QV_FLAG_PARENT_COMPLETE) << name;
    }
}

TEST(ParentResolver, LostFolderHangsUnderTheRootOnlyForWholeVolumeScans) {
    std::vector<std::byte> image(64 * 1024);
    Scan scan(image);
    // A target other than the root id makes this a partial scan: LOST_FILE is still made, but it
    // has no parent and the root lists no children.
    scan.request().target_id = 20;
    qv_parent_resolver* resolver = start_parent_resolver(scan.inst(), &scan.request(), nullptr);
    scan.add(root_template(), ".");
    scan.add(file(31, 90, 5), "orphan");
    scan.finish();
    finish_parent_resolver(resolver);
    ASSERT_NE(scan.named("LOST_FILE"), nullptr);
    EXPECT_EQ(scan.named("LOST_FILE")->parent, nullptr);
    EXPECT_TRUE(children(scan.named(".")).empty());
}

TEST(ParentResolver, ManyEntriesBeforeTheirFoldersStayLinear) {
    std::vector<std::byte> image(64 * 1024);
    Scan scan(image, 1000000);
    qv_parent_resolver* resolver = start_parent_resolver(scan.inst(), &scan.request(), nullptr);
    scan.add(root_template(), ".");
    const int folders = 200, per_folder = 200;
    // Folder ids above every id seen so far: their entries wait for them.
    for (int f = 0; f < folders; ++f) {
        // The file ids run from 1000 to 40999 (1000 + 199 * 200 + 199), below the folder ids
        // 900000 to 900199, so no file can be taken for a folder.
        for (int i = 0; i < per_folder; ++i) scan.add(file(1000 + f * per_folder + i, 900000 + f, 1), "f");
    }
    for (int f = 0; f < folders; ++f) scan.add(folder(900000 + f, 2), "d" + std::to_string(f));
    scan.finish();
    finish_parent_resolver(resolver);
    // No lost folder at all means that each of the 40000 waiting files found its parent.
    EXPECT_EQ(scan.named("LOST_FILE"), nullptr);
    EXPECT_EQ(scan.named("d7")->dir_record->file_count, static_cast<uint32_t>(per_folder));
}
