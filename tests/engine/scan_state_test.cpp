// Scan-state files: the packed record form, the file layout byte for byte,
// replacing and moving blocks, damaged files, and matching a file to an
// attached partition.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <zlib.h>

#include "corehub.h"
#include "scan_state_file.h"

namespace fs = std::filesystem;
using namespace common::state;

namespace {

using Bytes = std::vector<uint8_t>;

// Little-endian writers of the test's own, kept apart from the code under test.
void le(Bytes& out, uint64_t v, int width) {
    // The least significant byte goes first whatever the host's byte order: 0x1234 with width 2
    // pushes 0x34, then 0x12. Bytes of v above the width are dropped silently, so the width must
    // fit the field being written.
    for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The header takes 6 + 4 + 4 + 8 = 22 bytes. The end field therefore lies at offset 6 and the
// directory length at offset 10, and the damage cases further down write to these offsets by
// number.
Bytes expected_header(uint32_t end, uint32_t dir_length, uint64_t next_id) {
    Bytes out{'Q', 'V', 'P', 'A', 'R', 0};
    le(out, end, 4);
    le(out, dir_length, 4);
    le(out, next_id, 8);
    return out;
}

// Five 4-byte fields, two 8-byte fields and one byte make 37 bytes, and the serial follows without
// a terminator. Inside an entry the data offset is at +0, the data length at +4, the entry's own
// length at +8 and the serial length at +16. A 15-character serial gives an entry of 52 bytes.
Bytes expected_entry(uint32_t offset, uint32_t length, uint32_t index, const Key& key) {
    Bytes out;
    le(out, offset, 4);
    le(out, length, 4);
    le(out, 37 + key.serial.size(), 4);
    le(out, index, 4);
    le(out, key.serial.size(), 4);
    le(out, key.start, 8);
    le(out, key.length, 8);
    le(out, key.file_system, 1);
    out.insert(out.end(), key.serial.begin(), key.serial.end());
    return out;
}

// Different seeds give blocks different contents, so a block written to the wrong place shows up
// in a byte comparison. A length of 0 gives an empty block.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
    return out;
}

// A missing file reads as an empty vector, just like an empty file, so a test that cares about the
// difference has to ask the file system.
Bytes slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Each test works in a directory of its own and starts without a scan file, so its first save has
// to create one. The process id in the directory name keeps test processes that run at the same
// time apart.
class StateFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("scan_state_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A directory left by an earlier process with the same id and test name would otherwise
        // hand this test an old scan file.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "scan.qvp").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A failed assertion here leaves this helper but not the calling test, which goes on with
    // whatever is in the file. The default next_id of 100 is the value the callers pass to
    // expected_file when they don't choose their own.
    void save(const Key& key, uint32_t index, const Bytes& data, uint64_t next_id = 100) {
        std::string error;
        ASSERT_TRUE(save_block(path_, key, index, data, next_id, error)) << error;
    }

    fs::path dir_;
    std::string path_;
};

// Both keys name the same disk, and the second partition starts exactly where the first ends, at 8
// GiB + 1 MiB. The serial alone can't tell them apart; start, length and file system must be
// compared too.
const Key kDiskA1{"WD-WCC4E1234567", 1048576, 8ull << 30, QV_FS_FAT32};
const Key kDiskA2{"WD-WCC4E1234567", (8ull << 30) + 1048576, 4ull << 30, QV_FS_HFSPLUS};

// A saved block as the file should hold it, in file order.
struct Saved {
    Key key;
    uint32_t index;
    Bytes data;
};

// The whole file recomputed from the blocks it should hold.
Bytes expected_file(const std::vector<Saved>& blocks, uint64_t next_id) {
    Bytes data, dir;
    uint32_t offset = 22;
    for (const Saved& b : blocks) {
        data.insert(data.end(), b.data.begin(), b.data.end());
        Bytes e = expected_entry(offset, static_cast<uint32_t>(b.data.size()), b.index, b.key);
        dir.insert(dir.end(), e.begin(), e.end());
        offset += static_cast<uint32_t>(b.data.size());
    }
    // The end field counts header, data and directory. The trailer isn't part of it, which is why
    // with_trailer can append to this result without changing the header.
    Bytes out = expected_header(static_cast<uint32_t>(22 + data.size() + dir.size()), static_cast<uint32_t>(dir.size()),
                                next_id);
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), dir.begin(), dir.end());
    return out;
}

// The file with the checksum trailer a finished save appends.
Bytes with_trailer(Bytes file) {
    // The checksum covers the whole file up to the trailer, header included, so it has to be taken
    // before the four tag bytes are appended. Tag and checksum together add 8 bytes.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, file.data(), static_cast<uInt>(file.size())));
    file.insert(file.end(), {'Q', 'V', 'C', 'K'});
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    return file;
}

TEST_F(StateFile, NewFileIsHeaderDataThenOneEntry) {
    const Bytes data = pattern(100, 3);
    // Eight different bytes in next_id make a swapped or shortened field visible. The file is 22 +
    // 100 + 52 = 174 bytes long, and its header must give that as the end.
    save(kDiskA1, 0, data, 0x1122334455667788ull);
    Bytes want = expected_header(22 + 100 + 37 + 15, 37 + 15, 0x1122334455667788ull);
    want.insert(want.end(), data.begin(), data.end());
    Bytes entry = expected_entry(22, 100, 0, kDiskA1);
    want.insert(want.end(), entry.begin(), entry.end());
    EXPECT_EQ(slurp(path_), want);

    Directory dir;
    std::string error;
    ASSERT_TRUE(read_directory(path_, dir, error)) << error;
    EXPECT_EQ(dir.next_id, 0x1122334455667788ull);
    ASSERT_EQ(dir.entries.size(), 1u);
    EXPECT_EQ(dir.entries[0].key, kDiskA1);
    EXPECT_FALSE(dir.checked);  // another program's file: read, unchecked

    // With the trailer the file is checked; saving into it again drops the
    // trailer (the whole save appends a new one).
    spit(path_, with_trailer(want));
    // The same Directory object is read into again, so checked has to change from false to true on
    // this second read.
    ASSERT_TRUE(read_directory(path_, dir, error)) << error;
    EXPECT_TRUE(dir.checked);
    save(kDiskA1, 0, data, 0x1122334455667788ull);
    EXPECT_EQ(slurp(path_), want);
}

TEST_F(StateFile, ResavingIsByteIdenticalAndKeepsBothPartitions) {
    const std::vector<Saved> blocks = {
        {kDiskA1, 0, pattern(40, 1)}, {kDiskA1, 1, pattern(17, 2)}, {kDiskA2, 0, pattern(33, 3)}};
    for (const Saved& b : blocks) save(b.key, b.index, b.data);
    const Bytes first = slurp(path_);
    EXPECT_EQ(first, expected_file(blocks, 100));
    // Saving under a key and index that the file already holds must replace that block in place.
    // If it appended instead, the file would grow and the directory would list the block twice.
    for (const Saved& b : blocks) save(b.key, b.index, b.data);
    EXPECT_EQ(slurp(path_), first);

    std::vector<Key> keys;
    std::string error;
    ASSERT_TRUE(list_keys(path_, keys, error)) << error;
    // kDiskA1 owns two of the three blocks but is listed once, and the keys come in the order in
    // which they first appear in the directory.
    EXPECT_EQ(keys, (std::vector<Key>{kDiskA1, kDiskA2}));
}

TEST_F(StateFile, ReplacedBlocksMoveLaterBlocksAndCutTheFile) {
    struct Case {
        const char* what;
        size_t block;  // which of the three blocks is saved again
        size_t new_length;
    };
    // The sizes cover growth, which pushes later blocks towards the end, and shrinking, which
    // pulls them forward and must cut the leftover tail. A block of zero bytes keeps its directory
    // entry.
    const Case cases[] = {
        {"first block grows", 0, 90},
        {"middle block shrinks", 1, 3},
        {"last block shrinks to nothing", 2, 0},
        {"first block shrinks", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from a fresh file; otherwise the sizes left by the previous case would
        // make the length calculation below wrong.
        fs::remove(path_);
        std::vector<Saved> blocks = {
            {kDiskA1, 0, pattern(30, 10)}, {kDiskA1, 1, pattern(20, 20)}, {kDiskA2, 0, pattern(25, 30)}};
        for (const Saved& b : blocks) save(b.key, b.index, b.data);
        const auto before = fs::file_size(path_);
        blocks[c.block].data = pattern(c.new_length, 99);
        // The new next_id of 7 must replace the 100 from the first three saves, since the header
        // is rewritten along with the moved blocks.
        save(blocks[c.block].key, blocks[c.block].index, blocks[c.block].data, 7);
        EXPECT_EQ(slurp(path_), expected_file(blocks, 7));
        // The number of entries stays at three, so the file changes by the block's difference
        // alone. In the first case it goes from 22 + 75 + 156 = 253 bytes to 253 + 90 - 30 = 313.
        EXPECT_EQ(fs::file_size(path_), before + c.new_length - (c.block == 0 ? 30 : c.block == 1 ? 20 : 25));
    }
}

TEST_F(StateFile, OnlyAnEmptyFileStartsAfreshAndLongSerialIsRefused) {
    std::string error;
    // The three sizes lie below the header size, exactly at it and well above it, so the refusal
    // can't depend on the file being too short to read.
    for (size_t size : {size_t{1}, size_t{22}, size_t{4000}}) {
        // Another program's file of any size is never overwritten.
        spit(path_, Bytes(size, 0xEE));
        EXPECT_FALSE(save_block(path_, kDiskA1, 5, pattern(8, 1), 3, error)) << size;
        EXPECT_EQ(slurp(path_), Bytes(size, 0xEE));
    }
    spit(path_, Bytes());
    // The block index is stored as given: 5 stays 5 even though this is the first block in the
    // file.
    save(kDiskA1, 5, pattern(8, 1), 3);
    EXPECT_EQ(slurp(path_), expected_file({{kDiskA1, 5, pattern(8, 1)}}, 3));

    Key long_serial = kDiskA1;
    // One character above the limit of 32, so this also fixes the boundary itself.
    long_serial.serial = std::string(33, 'x');
    EXPECT_FALSE(save_block(path_, long_serial, 0, pattern(4, 0), 1, error));
    EXPECT_NE(error.find("above 32"), std::string::npos) << error;
}

// Damaged files: each is refused by the reader with a message, and a save
// into it is refused without changing it.
TEST_F(StateFile, DamagedFilesAreRefused) {
    const std::vector<Saved> good = {{kDiskA1, 0, pattern(40, 1)}, {kDiskA1, 1, pattern(10, 2)}};
    const Bytes base = expected_file(good, 100);
    // The base file has 50 data bytes, so its directory starts at 72, the second entry at 72 + 52
    // = 124, and the file ends at 176. The offsets in the cases are relative to these positions.
    const size_t dir_at = 22 + 50;
    const size_t second = dir_at + 37 + 15;
    // Overwrites four bytes in place, low byte first, and leaves the size alone. The caller must
    // keep at + 3 inside the file.
    auto set32 = [](Bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        const char* message;
    };
    // Each message belongs to a different check, so a row has to pass the checks made before its
    // own. The second block really starts at 62 and ends at 72: moving it to 22 makes it overlap
    // the first, and cutting its length to 9 leaves one unclaimed byte before the directory.
    const Case cases[] = {
        {"shorter than the header", [](Bytes& b) { b.resize(10); }, "shorter than the 22-byte header"},
        {"foreign magic", [](Bytes& b) { b[0] = 'X'; }, "magic"},
        {"end past the file", [&](Bytes& b) { set32(b, 6, static_cast<uint32_t>(b.size() + 1)); }, "outside the file"},
        {"end below the header", [&](Bytes& b) { set32(b, 6, 5); }, "outside the file"},
        {"directory longer than the file", [&](Bytes& b) { set32(b, 10, 0xFFFFFFF0u); }, "reaches before"},
        {"directory shorter than one entry", [&](Bytes& b) { set32(b, 10, 20); }, "shorter than one entry"},
        {"data without a directory", [&](Bytes& b) { set32(b, 10, 0); }, "without a directory"},
        {"entry length below 37", [&](Bytes& b) { set32(b, dir_at + 8, 36); }, "below 37"},
        {"entry length zero", [&](Bytes& b) { set32(b, dir_at + 8, 0); }, "below 37"},
        {"serial above 32", [&](Bytes& b) { set32(b, dir_at + 16, 33); }, "above 32"},
        {"serial length huge", [&](Bytes& b) { set32(b, dir_at + 16, 0xFFFFFFFFu); }, "above 32"},
        {"entry length disagrees", [&](Bytes& b) { set32(b, dir_at + 8, 60); }, "does not match"},
        {"last entry past the directory",
         [&](Bytes& b) {
             // Entry length and serial length are changed together so that they still agree, 69 =
             // 37 + 32. What remains wrong is the extent: 124 + 69 = 193 lies beyond the
             // directory's end at 176.
             set32(b, second + 8, 37 + 32);
             set32(b, second + 16, 32);
         },
         "past the end of the directory"},
        {"data offset in the header", [&](Bytes& b) { set32(b, dir_at, 4); }, "outside the data area"},
        {"data offset past the file", [&](Bytes& b) { set32(b, dir_at, 0xFFFFFF00u); }, "outside the data area"},
        {"data length past the data", [&](Bytes& b) { set32(b, second + 4, 0xFFFFFFFFu); }, "outside the data area"},
        {"blocks out of order", [&](Bytes& b) { set32(b, second, 22); }, "does not follow"},
        {"gap before the directory", [&](Bytes& b) { set32(b, second + 4, 9); }, "directory starts"},
        {"bytes appended", [](Bytes& b) { b.push_back(0); }, "follow the end"},
        {"trailer over other bytes",
         [](Bytes& b) {
             b = with_trailer(b);
             // Byte 30 lies in the first block's data, which runs from 22 to 61. Header and
             // directory stay valid, so nothing but the checksum can reveal the change.
             b[30] ^= 0x10;
         },
         "checksum does not match"},
        {"trailer with appended bytes",
         [](Bytes& b) {
             b = with_trailer(b);
             // The extra byte means the trailer no longer ends the file. It must then count as
             // foreign bytes after the end instead of being accepted as a trailer.
             b.push_back(0);
         },
         "follow the end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes damaged = base;
        c.damage(damaged);
        spit(path_, damaged);
        Directory dir;
        std::string error;
        EXPECT_FALSE(read_directory(path_, dir, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // An empty file would be started afresh by a save, not refused, so a case that empties the
        // file would have to skip this part.
        if (!damaged.empty()) {
            // Without clearing, the reader's message would still be there and would hide a save
            // that fails without saying why.
            error.clear();
            EXPECT_FALSE(save_block(path_, kDiskA1, 0, pattern(3, 0), 1, error));
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(slurp(path_), damaged);
        }
    }
}

/* ---- Records ---------------------------------------------------------- */

// An entry laid out as the tree holds it: header, name, runs at the next
// 8-byte boundary.
struct EntryStore {
    // Owns the memory of the entries, so the store must outlive each block that points into it.
    // Growing the vector moves the owning pointers, not the entries, and addresses already handed
    // out stay valid. Arrays of uint64_t give the entries 8-byte alignment.
    std::vector<std::unique_ptr<uint64_t[]>> storage;

    qv_scan_file_info* make(uint32_t type, uint64_t id, uint64_t parent, const std::string& name,
                            std::vector<qv_block_info> runs, uint16_t flags = 0) {
        size_t bytes = qv_entry_bytes(static_cast<uint32_t>(name.size()), static_cast<uint32_t>(runs.size()));
        // Rounds up to whole 8-byte words, so 90 bytes take 12 words, and the trailing parentheses
        // zero them. Fields that are not set below are therefore 0.
        storage.emplace_back(new uint64_t[(bytes + 7) / 8]());
        auto* e = reinterpret_cast<qv_scan_file_info*>(storage.back().get());
        e->type = type;
        e->flags = flags;
        e->name_len = static_cast<uint8_t>(name.size());
        e->file_block_sec = static_cast<uint16_t>(runs.size());
        // The packed length is computed from the name length and run count stored just above, so
        // those two must be set first. It is smaller than the size in memory, where the runs are
        // aligned.
        e->record_len = qv_packed_record_len(e->name_len, e->file_block_sec);
        e->prev_record_len = 0x1234;
        e->file_serial = 0xA1B2C3D4u;
        e->time = 0x0102030405060708ull;
        e->file_id = id;
        e->parent_id = parent;
        e->size = id * 1000;
        e->next = e;  // a pointer that must not reach the file
        std::memcpy(qv_entry_name(e), name.data(), name.size());
        // The data pointer of an empty vector may be null, which memcpy must not be given even for
        // zero bytes.
        if (!runs.empty()) std::memcpy(qv_entry_runs(e), runs.data(), runs.size() * sizeof(qv_block_info));
        return e;
    }
};

// Chains entries into a block and sets its total.
void fill_block(qv_scan_info_block& block, std::vector<qv_scan_file_info*> entries) {
    block.first = entries.empty() ? nullptr : entries.front();
    block.total_bytes = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i]->next = i + 1 < entries.size() ? entries[i + 1] : nullptr;
        entries[i]->block = &block;
        block.total_bytes += entries[i]->record_len;
    }
}

TEST(StateRecords, PackedFormRoundTrips) {
    EntryStore store;
    auto* docs = store.make(QV_ENTRY_FOLDER, 20, 2, "docs", {});
    // The name contains zero bytes, so its length of 4 is passed explicitly; built from the
    // literal alone it would end after one character. The second run uses values above 32 bits to
    // catch a shortened count or start.
    auto* a = store.make(QV_ENTRY_FILE, 30, 20, "report.txt", {{0, 4, 100}}, QV_FLAG_RUNS_COMPLETE);
    auto* b = store.make(QV_ENTRY_DELETED_FILE, 31, 20, std::string("\x41\x00\x42\x00", 4),
                         {{0, 2, 40}, {1, 0xFFFFFFFFFull, 0x1000000001ull}});
    b->name_space_type = 1;
    qv_scan_info_block block{};
    fill_block(block, {docs, a, b});

    Bytes data;
    std::string error;
    ASSERT_TRUE(pack_block(block, data, error)) << error;
    // A packed record is 86 bytes plus the name plus 18 per run, with no padding between records:
    // 90 + 114 + 126 = 330.
    ASSERT_EQ(data.size(), (86u + 4) + (86 + 10 + 18) + (86 + 4 + 36));

    // The second record, byte for byte.
    const size_t at = 90;
    // The first 36 bytes of a record stay zero although next and block are set in memory. The type
    // follows at offset 36, the name length at 43, the record length at 44 and the run count at
    // 46; DamagedBlockDataIsRefused relies on these positions.
    Bytes want(36, 0);
    le(want, QV_ENTRY_FILE, 4);
    le(want, QV_FLAG_RUNS_COMPLETE, 2);
    le(want, 0, 1);
    le(want, 10, 1);
    le(want, 86 + 10 + 18, 2);
    le(want, 1, 2);
    le(want, 0x1234, 2);
    le(want, 0xA1B2C3D4u, 4);
    le(want, 0x0102030405060708ull, 8);
    le(want, 30, 8);
    le(want, 20, 8);
    le(want, 30000, 8);
    want.insert(want.end(), {'r', 'e', 'p', 'o', 'r', 't', '.', 't', 'x', 't'});
    // A run is packed as a 2-byte type, an 8-byte count and an 8-byte start, 18 bytes in all,
    // directly after the name and without the alignment used in memory.
    le(want, 0, 2);
    le(want, 4, 8);
    le(want, 100, 8);
    EXPECT_EQ(Bytes(data.begin() + at, data.begin() + at + want.size()), want);

    std::vector<Record> records;
    ASSERT_TRUE(unpack_block(data, records, error)) << error;
    ASSERT_EQ(records.size(), 3u);
    const qv_scan_file_info* originals[] = {docs, a, b};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const qv_scan_file_info& got = records[i].header;
        const qv_scan_file_info& orig = *originals[i];
        EXPECT_EQ(got.next, nullptr);
        EXPECT_EQ(got.block, nullptr);
        EXPECT_EQ(got.type, orig.type);
        EXPECT_EQ(got.flags, orig.flags);
        EXPECT_EQ(got.name_space_type, orig.name_space_type);
        EXPECT_EQ(got.record_len, orig.record_len);
        EXPECT_EQ(got.prev_record_len, orig.prev_record_len);
        EXPECT_EQ(got.file_serial, orig.file_serial);
        EXPECT_EQ(got.time, orig.time);
        EXPECT_EQ(got.file_id, orig.file_id);
        EXPECT_EQ(got.parent_id, orig.parent_id);
        EXPECT_EQ(got.size, orig.size);
        EXPECT_EQ(records[i].name, Bytes(qv_entry_name_const(&orig), qv_entry_name_const(&orig) + orig.name_len));
        // Must stop the test on a mismatch, because the loop below indexes the original's runs by
        // the unpacked count.
        ASSERT_EQ(records[i].runs.size(), orig.file_block_sec);
        for (size_t r = 0; r < records[i].runs.size(); ++r) {
            EXPECT_EQ(records[i].runs[r].block_type, qv_entry_runs_const(&orig)[r].block_type);
            EXPECT_EQ(records[i].runs[r].block_count, qv_entry_runs_const(&orig)[r].block_count);
            EXPECT_EQ(records[i].runs[r].block_start, qv_entry_runs_const(&orig)[r].block_start);
        }
    }

    // A block whose total disagrees with its records is not packed.
    block.total_bytes -= 1;
    // The total is now 329 while the records still add up to 330.
    EXPECT_FALSE(pack_block(block, data, error));
}

TEST(StateRecords, DamagedBlockDataIsRefused) {
    EntryStore store;
    qv_scan_info_block block{};
    fill_block(block,
               {store.make(QV_ENTRY_FILE, 30, 2, "ab", {{0, 1, 9}}), store.make(QV_ENTRY_FILE, 31, 2, "cd", {})});
    Bytes good;
    std::string error;
    ASSERT_TRUE(pack_block(block, good, error)) << error;
    // The first record takes 106 bytes and the second 88, so the good data ends at 194.
    const size_t second = 86 + 2 + 18;
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
    };
    // The rows break the rule that every length must fit both its record and the data. A record
    // length of zero gets its own row because a walk by record length would never move past it.
    // The name length of 200 would need 286 bytes where 88 are left.
    const Case cases[] = {
        {"header cut short", [&](Bytes& b) { b.resize(second + 40); }},
        {"runs cut short", [&](Bytes& b) { b.resize(second - 1); }},
        {"record length zero", [&](Bytes& b) { b[44] = 0, b[45] = 0; }},
        {"record length past the data", [&](Bytes& b) { b[second + 44] = 0xFF, b[second + 45] = 0x7F; }},
        {"name length past the data", [&](Bytes& b) { b[second + 43] = 200; }},
        {"run count past the data", [&](Bytes& b) { b[second + 46] = 0xFF, b[second + 47] = 0x0F; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes damaged = good;
        c.damage(damaged);
        std::vector<Record> records;
        EXPECT_FALSE(unpack_block(damaged, records, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(StateFile, SavingATreeSkipsTheSyntheticBlock) {
    EntryStore store;
    qv_scan_info_block head{}, root{}, first{}, second{};
    fill_block(root, {store.make(QV_ENTRY_LOST_FOLDER, 2, 0, ".", {}, QV_FLAG_SYNTHETIC | QV_FLAG_TOP)});
    fill_block(first, {store.make(QV_ENTRY_FOLDER, 20, 2, "docs", {})});
    fill_block(second,
               {store.make(QV_ENTRY_FILE, 30, 20, "a", {{0, 1, 5}}), store.make(QV_ENTRY_FILE, 31, 20, "b", {})});
    qv_scan_info_block* order[] = {&head, &root, &first, &second};
    // Links the four blocks into a ring: with the modulus, second's next is head and head's prev
    // is second. The empty head block marks where the walk over the ring starts and ends.
    for (size_t i = 0; i < 4; ++i) {
        order[i]->next = order[(i + 1) % 4];
        order[(i + 1) % 4]->prev = order[i];
    }
    std::string error;
    ASSERT_TRUE(save_tree(path_, kDiskA2, &head, 32, error)) << error;
    Bytes d1, d2;
    ASSERT_TRUE(pack_block(first, d1, error));
    ASSERT_TRUE(pack_block(second, d2, error));
    // The file holds no block for head or for root with its synthetic entry, so first gets index 0
    // and second index 1. Unlike a single save_block, save_tree finishes the file with the
    // trailer.
    EXPECT_EQ(slurp(path_), with_trailer(expected_file({{kDiskA2, 0, d1}, {kDiskA2, 1, d2}}, 32)));
}

/* ---- Matching --------------------------------------------------------- */

TEST_F(StateFile, MatchingFindsTheAttachedPartition) {
    const Key at_zero{"SERIAL-B", 0, 64ull << 20, QV_FS_FAT16};
    // The order of the two saves matters: kDiskA1 becomes the first directory entry, which the
    // case about the first entry depends on.
    save(kDiskA1, 0, pattern(5, 1));
    save(at_zero, 0, pattern(5, 2));

    const AttachedDisk other{"OTHER", 1ull << 40, {{kDiskA1.start, kDiskA1.length, kDiskA1.file_system}}};
    // The serials are compared over the 8 characters of the shorter one. The size is one byte
    // above the 8225280 of small_b, the largest disk that is refused, and the non-matching
    // partition in front makes the expected partition index 1 instead of 0.
    const AttachedDisk disk_b{"SERIAL-B-AND-MORE", 8225281, {{512, 1, 4}, {0, 64ull << 20, QV_FS_FAT16}}};
    const AttachedDisk small_b{"SERIAL-B", 8225280, {{0, 64ull << 20, QV_FS_FAT16}}};
    const AttachedDisk disk_a{"WD-WCC4E1234567", 1ull << 40, {{kDiskA1.start, kDiskA1.length, kDiskA1.file_system}}};
    const AttachedDisk a_wrong_fs{"WD-WCC4E1234567", 1ull << 40, {{kDiskA1.start, kDiskA1.length, QV_FS_RAW}}};

    struct Case {
        const char* what;
        std::vector<AttachedDisk> disks;
        bool matched;
        size_t disk, partition;
        uint64_t start;
    };
    // Disk and partition are indexes into the attached list. With disk_b attached before disk_a
    // both could match, yet the answer is disk 1, because the file's directory order decides and
    // not the order of the disks.
    const Case cases[] = {
        {"nothing attached", {}, false, 0, 0, 0},
        {"only a foreign disk", {other}, false, 0, 0, 0},
        {"partition at byte 0, serial agrees over the shorter length", {other, disk_b}, true, 1, 1, 0},
        {"disk of one cylinder is never matched", {small_b}, false, 0, 0, 0},
        {"first directory entry wins over later ones", {disk_b, disk_a}, true, 1, 0, kDiskA1.start},
        {"file system must agree", {a_wrong_fs}, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Match m = match_partition(path_, c.disks);
        // Finding no partition is an ordinary answer and leaves the error empty. A file that can't
        // be read also gives matched as false, but with a message.
        EXPECT_TRUE(m.error.empty()) << m.error;
        EXPECT_EQ(m.matched, c.matched);
        if (c.matched) {
            EXPECT_EQ(m.disk, c.disk);
            EXPECT_EQ(m.partition, c.partition);
            EXPECT_EQ(m.start, c.start);
        }
    }
}

TEST_F(StateFile, MatchingUnreadableFilesAnswersNoMatch) {
    const std::vector<AttachedDisk> disks = {{"S", 1ull << 40, {{0, 1, 1}}}};

    spit(path_, Bytes(10, 0));
    Match m = match_partition(path_, disks);
    EXPECT_FALSE(m.matched);
    EXPECT_NE(m.error.find("shorter than the 22-byte header"), std::string::npos) << m.error;

    const std::string missing = (dir_ / "missing.qvp").string();
    m = match_partition(missing, disks);
    EXPECT_FALSE(m.matched);
    EXPECT_FALSE(m.error.empty());
    EXPECT_FALSE(fs::exists(missing));  // a question never creates the file

    // The magic is not examined when matching.
    spit(path_, Bytes());
    // The key equals the one attached partition in serial, start, length and file system, so the
    // changed magic is all that could prevent a match. read_directory refuses such a file.
    save({"S", 0, 1, 1}, 0, pattern(4, 0));
    Bytes bytes = slurp(path_);
    bytes[0] = 'X';
    spit(path_, bytes);
    m = match_partition(path_, disks);
    EXPECT_TRUE(m.matched) << m.error;
    EXPECT_EQ(m.start, 0u);
}

}  // namespace
