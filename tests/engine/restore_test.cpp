// Restoring a saved scan into a fresh instance: a tree built through the
// builder, saved to a scan-state file and read back must come back whole;
// a file without the partition, or a damaged one, restores nothing and the
// request still gets its finished notice.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "scan_state_file.h"
#include "test_support.h"
#include "volfw_fixture.h"

namespace {

using volfw_test::file;
using volfw_test::folder;
using volfw_test::name_of;
using volfw_test::Scan;

filesys fat_methods = {QV_FS_FAT32};
filesys hplus_methods = {QV_FS_HFSPLUS};

const common::state::Key kKey{"SERIAL-1", 1048576, 4194304, QV_FS_FAT32};
const common::state::Key kOtherKey{"SERIAL-1", 8388608, 4194304, QV_FS_FAT32};

// What a restored entry must agree on with the saved one.
struct Shape {
    std::string name;
    uint32_t type;
    uint64_t parent_id;
    uint64_t size;
    uint64_t time;
    uint32_t file_serial;
    uint8_t name_space_type;
    std::vector<std::tuple<uint16_t, uint64_t, uint64_t>> runs;

    bool operator==(const Shape&) const = default;
};

// The tree's entries by id, its root excluded.
std::map<uint64_t, Shape> shapes(Scan& scan) {
    std::map<uint64_t, Shape> out;
    for (qv_scan_file_info* e : scan.entries()) {
        if ((qv_entry_flags(e) & QV_FLAG_TOP) != 0) continue;
        Shape s{name_of(e), e->type, e->parent_id, e->size, e->time, e->file_serial, e->name_space_type, {}};
        const qv_block_info* runs = qv_entry_runs(e);
        for (uint16_t i = 0; i < e->file_block_sec; ++i) {
            s.runs.emplace_back(runs[i].block_type, runs[i].block_count, runs[i].block_start);
        }
        out.emplace(e->file_id, std::move(s));
    }
    return out;
}

std::vector<qv_scan_file_info*> roots(Scan& scan) {
    std::vector<qv_scan_file_info*> out;
    for (qv_scan_file_info* e : scan.entries()) {
        if ((qv_entry_flags(e) & QV_FLAG_TOP) != 0) out.push_back(e);
    }
    return out;
}

// Overwrites bytes of a file in place.
void patch_file(const std::filesystem::path& path, uint64_t at, const std::vector<uint8_t>& bytes) {
    std::string text = testing_support::read_file(path);
    ASSERT_LE(at + bytes.size(), text.size());
    std::memcpy(text.data() + at, bytes.data(), bytes.size());
    testing_support::write_file(path, text);
}

bool empty_tree(Scan& scan) { return scan.inst()->tree_head->next == scan.inst()->tree_head; }

class Restore : public ::testing::Test {
protected:
    // Folders, files with runs and a deleted file under a root with `root_id`,
    // announced by the notification thread as a scan announces them.
    // With `late_block`, one more file goes into a block of its own.
    static void build_tree(Scan& scan, uint64_t root_id, bool late_block = false) {
        scan.request().target_id = volfw_test::kRootId;  // every entry is announced
        qv_scan_file_info root = {};
        set_root_entry(&root);
        root.file_id = root_id;
        scan.add(root, ".", {}, 1);
        scan.add(folder(10, root_id), "docs");
        scan.add(folder(11, root_id), "pictures");
        scan.add(folder(12, 10, QV_ENTRY_LOST_FOLDER), "old");
        qv_scan_file_info a = file(20, 10, 1000);
        a.time = 0x01D9A1B2C3D4E5F6;
        a.file_serial = 7;
        scan.add(a, "a.txt", {{0, 2, 100}});
        qv_scan_file_info b = file(21, 11, 5000);
        b.name_space_type = 1;
        scan.add(b, std::string("b\0.\0j\0p\0g\0", 10), {{0, 3, 200}, {1, 7, 400}});
        scan.add(file(22, 12, 300, QV_ENTRY_DELETED_FILE), "gone.doc", {{0, 1, 50}});
        scan.add(file(23, root_id, 0), "empty.bin");
        if (late_block) {
            scan.flush();
            scan.add(file(24, root_id, 1), "late.bin");
        }
        scan.finish();
    }

    // Builds the tree on an instance of its own (one instance per partition
    // exists at a time), saves it under each key in turn and returns its
    // entries.
    std::map<uint64_t, Shape> save(filesys* methods, uint64_t root_id, std::vector<common::state::Key> keys,
                                   bool late_block = false) {
        Scan saved(image_a_);
        saved.inst()->methods = methods;
        build_tree(saved, root_id, late_block);
        std::string error;
        for (const common::state::Key& key : keys) {
            EXPECT_TRUE(common::state::save_tree(state_, key, saved.inst()->tree_head, 100, error)) << error;
        }
        return shapes(saved);
    }

    // Points the request of `scan` at the state file and the partition key.
    void aim(Scan& scan, uint64_t key) {
        scan_request& request = scan.request();
        const std::string path = state_.string();
        std::memcpy(request.path, path.data(), path.size());
        request.path_length = static_cast<uint8_t>(path.size());
        request.key = key;
    }

    int restore(Scan& scan, uint64_t key) {
        aim(scan, key);
        return qv_backup_recovery_file(scan.inst(), &scan.request());
    }

    testing_support::ScratchDir dir_;
    std::filesystem::path state_ = dir_.file("scan.qvs");
    std::vector<std::byte> image_a_ = std::vector<std::byte>(4096);
    std::vector<std::byte> image_b_ = std::vector<std::byte>(4096);
};

struct TreeCase {
    const char* label;
    filesys* methods;
    uint64_t root_id;  // the root id the plug-in's hooks give, which the restored tree uses
};

TEST_F(Restore, RebuildsTheSavedTree) {
    const TreeCase cases[] = {
        {"FAT keeps its root at id 0", &fat_methods, 0},
        {"HFS+ keeps its root at id 2", &hplus_methods, 2},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(state_);
        // Another partition's blocks before the restored run.
        const auto expected = save(c.methods, c.root_id, {kOtherKey, kKey});
        std::string error;
        common::state::Directory dir;
        ASSERT_TRUE(common::state::read_directory(state_, dir, error)) << error;
        uint64_t total = 0;
        for (const auto& e : dir.entries) total += e.key == kKey ? e.data_length : 0;
        ASSERT_GT(total, 0u);

        Scan restored(image_b_);
        restored.inst()->methods = c.methods;
        restored.inst()->hooks.root_id = c.root_id;
        EXPECT_EQ(restore(restored, kKey.start), 1);

        EXPECT_EQ(expected.size(), 7u);
        EXPECT_EQ(shapes(restored), expected);
        // The parent resolver has linked every entry under its folder.
        for (qv_scan_file_info* e : restored.entries()) {
            if ((qv_entry_flags(e) & QV_FLAG_TOP) != 0) continue;
            SCOPED_TRACE(name_of(e));
            ASSERT_NE(e->parent, nullptr);
            EXPECT_EQ(e->parent->file_id, e->parent_id);
        }
        const auto restored_roots = roots(restored);
        ASSERT_EQ(restored_roots.size(), 1u);
        EXPECT_EQ(restored_roots[0]->file_id, c.root_id);
        EXPECT_EQ(name_of(restored_roots[0]), ".");
        EXPECT_EQ(restored.request().target_id, c.root_id);

        std::lock_guard<std::mutex> hold(restored.notices().mutex);
        EXPECT_EQ(restored.notices().finished, 1);
        for (const auto& [t, done] : restored.notices().progress) {
            EXPECT_EQ(t, total);
            EXPECT_LT(done, total);
        }
    }
}

// Packs records by hand: which come back depends on their type and flags.
TEST_F(Restore, AddsDeliveredEntriesAndFoldersOnly) {
    struct Rec {
        qv_scan_file_info entry;
        const char* name;
        bool comes_back;
    };
    auto flagged = [](qv_scan_file_info e, uint16_t flags) {
        e.flags = flags;
        return e;
    };
    qv_scan_file_info top = {};
    set_root_entry(&top);
    top.file_id = 2;
    const Rec recs[] = {
        {flagged(top, QV_FLAG_TOP | QV_FLAG_SYNTHETIC), ".", true},
        {folder(30, 2), "never announced folder", true},
        {flagged(folder(31, 2, QV_ENTRY_LOST_FOLDER), QV_FLAG_UI_MARK_A), "lost folder", true},
        {flagged(file(40, 30, 10), QV_FLAG_DELIVERED | QV_FLAG_IN_LOST_DIR | QV_FLAG_UI_MARK_B), "shown.txt", true},
        {file(41, 30, 10), "never shown.txt", false},
        {flagged(file(42, 31, 10, QV_ENTRY_DELETED_FILE), QV_FLAG_DELIVERED | QV_FLAG_PARENT_COMPLETE), "del.txt",
         true},
        {file(43, 31, 10, QV_ENTRY_DELETED_FILE), "never shown deleted.txt", false},
    };
    std::vector<uint8_t> data;
    std::string error;
    for (const Rec& r : recs) {
        std::vector<uint8_t> bytes(qv_entry_bytes(0, 0) + 256);
        auto* e = reinterpret_cast<qv_scan_file_info*>(bytes.data());
        *e = r.entry;
        e->name_len = static_cast<uint8_t>(std::strlen(r.name));
        std::memcpy(qv_entry_name(e), r.name, e->name_len);
        ASSERT_TRUE(common::state::pack_record(*e, data, error)) << error;
    }
    ASSERT_TRUE(common::state::save_block(state_, kKey, 0, data, 50, error)) << error;

    Scan restored(image_b_);
    restored.inst()->methods = &hplus_methods;
    restore(restored, kKey.start);
    for (const Rec& r : recs) {
        SCOPED_TRACE(r.name);
        qv_scan_file_info* got = restored.named(r.name);
        ASSERT_EQ(got != nullptr, r.comes_back);
        if (got == nullptr) continue;
        const uint16_t flags = qv_entry_flags(got);
        EXPECT_EQ(flags & (QV_FLAG_SYNTHETIC | QV_FLAG_UI_MARK_A | QV_FLAG_IN_LOST_DIR | QV_FLAG_UI_MARK_B), 0);
        EXPECT_EQ(got->file_id, r.entry.file_id);
    }
    // The saved root is the tree's root: no second one is made.
    EXPECT_EQ(roots(restored).size(), 1u);
    EXPECT_EQ(restored.named("shown.txt")->parent, restored.named("never announced folder"));
    std::lock_guard<std::mutex> hold(restored.notices().mutex);
    EXPECT_EQ(restored.notices().finished, 1);
}

TEST_F(Restore, AnotherPartitionsFileRestoresNothingAndFinishes) {
    save(&fat_methods, 0, {kKey});
    Scan restored(image_b_);
    EXPECT_EQ(restore(restored, kKey.start + 512), 1);
    EXPECT_TRUE(empty_tree(restored));
    {
        std::lock_guard<std::mutex> hold(restored.notices().mutex);
        EXPECT_EQ(restored.notices().finished, 1);
    }
    EXPECT_NE(restored.log().find("no saved scan of the partition"), std::string::npos);
}

TEST_F(Restore, DamagedFileRestoresNothingAndFinishes) {
    struct Damage {
        const char* label;
        void (*apply)(const std::filesystem::path& path, const common::state::Directory& dir);
        const char* logged;
    };
    const Damage cases[] = {
        {"foreign magic",
         [](const std::filesystem::path& p, const common::state::Directory&) { patch_file(p, 0, {'X'}); }, "magic"},
        {"cut inside the header",
         [](const std::filesystem::path& p, const common::state::Directory&) { std::filesystem::resize_file(p, 10); },
         "header"},
        {"directory end beyond the file",
         [](const std::filesystem::path& p, const common::state::Directory&) {
             patch_file(p, 6, {0xFF, 0xFF, 0xFF, 0x7F});
         },
         "outside the file"},
        {"record length of a later block damaged",
         [](const std::filesystem::path& p, const common::state::Directory& d) {
             patch_file(p, d.entries.back().data_offset + 44, {0x01, 0x00});
         },
         "damaged"},
        {"no such file",
         [](const std::filesystem::path& p, const common::state::Directory&) { std::filesystem::remove(p); },
         "cannot open"},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(state_);
        // The damage to block data goes into the second block: the first
        // must not be restored either.
        save(&fat_methods, 0, {kKey}, true);
        std::string error;
        common::state::Directory dir;
        ASSERT_TRUE(common::state::read_directory(state_, dir, error)) << error;
        ASSERT_GE(dir.entries.size(), 2u);
        c.apply(state_, dir);

        Scan restored(image_b_);
        EXPECT_EQ(restore(restored, kKey.start), 1);
        EXPECT_TRUE(empty_tree(restored));
        {
            std::lock_guard<std::mutex> hold(restored.notices().mutex);
            EXPECT_EQ(restored.notices().finished, 1);
            EXPECT_TRUE(restored.notices().found.empty());
        }
        const std::string log = restored.log();
        EXPECT_NE(log.find("nothing restored"), std::string::npos) << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

}  // namespace
