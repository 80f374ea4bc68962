// The HFS+ structure decoders on hand-made bytes: the volume-header test,
// the bounds of B-tree node records and catalog keys, and the allocation
// file's bits.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hplus_allocation.h"
#include "hplus_format.h"
#include "run_sink.h"

using namespace hplus;

namespace {

void put16(std::vector<std::byte>& b, size_t at, uint32_t v) {
    b[at] = std::byte(v >> 8);
    b[at + 1] = std::byte(v);
}
void put32(std::vector<std::byte>& b, size_t at, uint32_t v) {
    put16(b, at, v >> 16);
    put16(b, at + 2, v & 0xFFFF);
}

std::vector<std::byte> header(const char* sig, uint32_t version, uint32_t block_size) {
    std::vector<std::byte> h(512);
    h[0] = std::byte(sig[0]);
    h[1] = std::byte(sig[1]);
    put16(h, 2, version);
    put32(h, 40, block_size);
    return h;
}

}  // namespace

TEST(HplusHeader, SignatureVersionAndBlockSizeDecideTheType) {
    struct Case {
        const char* sig;
        uint32_t version, block_size, type;
    } cases[] = {
        {"H+", 4, 4096, kTypeHfsPlus},
        {"HX", 5, 512, kTypeHfsx},
        {"H+", 5, 4096, 0},
        {"HX", 4, 4096, 0},
        {"H+", 4, 0, 0},
        {"H+", 4, 256, 0},
        {"H+", 4, 3072, 0},
        {"BD", 4, 4096, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test_volume_header(header(c.sig, c.version, c.block_size)), c.type)
            << c.sig << " v" << c.version << " bs " << c.block_size;
    }
    EXPECT_EQ(test_volume_header(Bytes(header("H+", 4, 4096)).first(100)), 0u);
}

TEST(HplusNode, RecordsWhoseOffsetsLeaveTheNodeAreRefused) {
    std::vector<std::byte> node(512);
    // Two records: [14, 40) and [40, 60); free space from 60.
    put16(node, 510, 14);
    put16(node, 508, 40);
    put16(node, 506, 60);
    const Bytes n(node);
    EXPECT_EQ(node_record(n, 2, 0).size(), 26u);
    EXPECT_EQ(node_record(n, 2, 1).size(), 20u);
    EXPECT_TRUE(node_record(n, 2, 2).empty());
    EXPECT_EQ(readable_records(n, 2), 2u);
    put16(node, 506, 508);  // into the offset table
    EXPECT_TRUE(node_record(n, 2, 1).empty());
    EXPECT_EQ(readable_records(n, 2), 1u);
    put16(node, 508, 10);  // inside the descriptor
    EXPECT_TRUE(node_record(n, 2, 0).empty());
    EXPECT_EQ(readable_records(n, 2), 0u);
    put16(node, 508, 40);
    put16(node, 506, 60);
    // An offset table larger than the node: nothing can be read.
    EXPECT_TRUE(node_record(n, 300, 0).empty());
    EXPECT_EQ(readable_records(n, 300), 0u);
    EXPECT_EQ(readable_records(n, 0xFFFF), 0u);
}

TEST(HplusCatalog, KeysLongerThanTheirRecordAreRefused) {
    std::vector<std::byte> rec(2 + 6 + 2 * 3);
    put16(rec, 0, 12);  // key length: parent id, name length, 3 units
    put32(rec, 2, 77);
    put16(rec, 6, 3);
    put16(rec, 8, 'a');
    put16(rec, 10, '/');
    put16(rec, 12, 0xE9);
    const auto key = decode_catalog_key(rec);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->parent_id, 77u);
    EXPECT_EQ(key->name, (std::vector<uint16_t>{'a', '/', 0xE9}));
    put16(rec, 6, 4);  // a name longer than the key
    EXPECT_FALSE(decode_catalog_key(rec).has_value());
    put16(rec, 6, 3);
    put16(rec, 0, 0xFFFF);  // a key longer than the record
    EXPECT_FALSE(decode_catalog_key(rec).has_value());
}

TEST(HplusCatalog, KeysOrderByParentThenFoldedNameWithColonAsSlash) {
    auto key = [](uint32_t parent, std::u16string name) {
        return CatalogKey{parent, std::vector<uint16_t>(name.begin(), name.end())};
    };
    struct Case {
        CatalogKey a, b;
        bool binary;
        int order;
    } cases[] = {
        {key(2, u"zz"), key(3, u""), false, -1},     // parent id first
        {key(16, u""), key(16, u"a"), false, -1},    // the thread key leads its folder
        {key(2, u"ab"), key(2, u"abc"), false, -1},  // a prefix is smaller
        {key(2, u"ABC"), key(2, u"abc"), false, 0},  // HFS+ folds case
        {key(2, u"\u00C4x"), key(2, u"\u00E4x"), false, 0},
        {key(2, u"ABC"), key(2, u"abc"), true, -1},  // HFSX does not
        {key(2, u"a:b"), key(2, u"a/b"), true, 0},   // ':' sorts as '/'
        {key(2, u"a:b"), key(2, u"a0"), false, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compare_catalog_keys(c.a, c.b, c.binary), c.order);
        EXPECT_EQ(compare_catalog_keys(c.b, c.a, c.binary), -c.order);
    }
}

TEST(HplusAllocation, FreeBlocksAreTheClearBitsMostSignificantFirst) {
    using testing_support::Span;
    constexpr uint32_t kBlock = 512;
    // 0x80 is unit 0 used, 1..7 free; 0x30 is 16, 17 free, 18, 19 used,
    // 20, 21 free; 22 and 23 lie past the count.
    std::vector<uint8_t> one(kBlock, 0x00);
    one[0] = 0x80;
    one[1] = 0xFF;
    one[2] = 0x30;
    std::vector<uint8_t> three(3 * kBlock, 0xFF);
    three[511] = 0x00;   // units 4088..4095
    three[512] = 0x00;   // units 4096..4103
    three[1024] = 0x00;  // units 8192..8199
    const struct {
        const char* name;
        std::vector<uint8_t> bits;
        uint64_t first, count;
        std::vector<Span> runs;
        int failing_block = -1;  // a block that cannot be read
    } cases[] = {
        {"bit order and count", one, 0, 22, {{1, 7}, {16, 2}, {20, 2}}},
        {"a run across blocks", three, 0, 8200, {{4088, 16}, {8192, 8}}},
        {"a range that starts inside a byte", one, 3, 16, {{3, 5}, {16, 2}}},
        {"an unreadable block adds nothing",
         std::vector<uint8_t>(3 * kBlock, 0x00),
         0,
         8200,
         {{0, 4096}, {8192, 8}},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AllocationBlockReader read = [&](uint64_t index, std::span<std::byte> out) {
            if (static_cast<int>(index) == c.failing_block || (index + 1) * kBlock > c.bits.size()) return false;
            std::memcpy(out.data(), c.bits.data() + index * kBlock, out.size());
            return true;
        };
        testing_support::RunSink runs;
        decode_allocation_bits(kBlock, c.first, c.count, read, runs.sink());
        EXPECT_EQ(runs.runs(), c.runs);
    }
}
