// Helpers of the partition-table tests: a memory-backed device in the hub's
// slots, a recording file-system checker, a byte-level image builder and a
// one-line text per list entry, so a whole list compares in one assertion.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corehub.h"
#include "devio.h"
#include "diagnostics.h"
#include "layout.h"
#include "logsetup.h"
#include "memory_device.h"
#include "partition_list.h"
#include "test_support.h"

namespace ptable_test {

constexpr uint64_t kMiB = 1024 * 1024;

// A disk image held in memory, with little- and big-endian writers.
class Image {
public:
    explicit Image(uint64_t bytes) : bytes_(bytes) {}
    std::vector<std::byte>& bytes() { return bytes_; }
    uint64_t size() const { return bytes_.size(); }

    void le(uint64_t at, uint64_t value, int width) {
        for (int i = 0; i < width; ++i) put(at + i, static_cast<uint8_t>(value >> (8 * i)));
    }
    void be(uint64_t at, uint64_t value, int width) {
        for (int i = 0; i < width; ++i) put(at + i, static_cast<uint8_t>(value >> (8 * (width - 1 - i))));
    }
    void text(uint64_t at, const std::string& s) {
        for (size_t i = 0; i < s.size(); ++i) put(at + i, static_cast<uint8_t>(s[i]));
    }
    void put(uint64_t at, uint8_t value) {
        if (at < bytes_.size()) bytes_[at] = std::byte{value};
    }

    // MBR/EBR entry `index` (0..3) of the table sector at byte `sector`.
    void mbr_entry(uint64_t sector, int index, uint8_t status, uint8_t type, uint32_t start, uint32_t count) {
        uint64_t at = sector + 0x1BE + 16 * index;
        put(at, status);
        put(at + 4, type);
        le(at + 8, start, 4);
        le(at + 12, count, 4);
        signature(sector);
    }
    void signature(uint64_t sector) {
        put(sector + 510, 0x55);
        put(sector + 511, 0xAA);
    }

private:
    std::vector<std::byte> bytes_;
};

using testing_support::MemoryDevice;

// A disk_partition head as the hub creates it, freed with its list.
struct Head {
    Head() {
        head.aux.next = head.aux.prev = &head.aux;
        head.aux_head = &head.aux;
        head.sentinel.next = head.sentinel.prev = &head.sentinel;
        head.list = head.plan = &head.sentinel;
    }
    ~Head() { ptable::free_partition_list(&head); }
    disk_partition head = {};
};

// "kind start+length text_a|text_b" per entry, lengths in bytes.
inline std::vector<std::string> describe(const disk_partition& head) {
    std::vector<std::string> lines;
    const partition* sentinel = &head.sentinel;
    for (const partition* p = sentinel->next; p != sentinel && lines.size() < 300; p = p->next) {
        std::string line = std::to_string(p->par_info.kind) + " " + std::to_string(p->par_info.start) + "+" +
                           std::to_string(p->par_info.length) + " " + p->text_a;
        if (p->text_b[0] != '\0') line += std::string("|") + p->text_b;
        lines.push_back(line);
    }
    return lines;
}

inline std::vector<std::string> describe(const ptable::TableLayout& layout) {
    std::vector<std::string> lines;
    for (const ptable::TableEntry& e : layout.entries) {
        std::string line =
            std::to_string(e.kind) + " " + std::to_string(e.start) + "+" + std::to_string(e.length) + " " + e.text_a;
        if (!e.text_b.empty()) line += "|" + e.text_b;
        lines.push_back(line);
    }
    return lines;
}

inline std::string joined(const ptable::Diagnostics& diags) {
    std::string text;
    for (const std::string& d : diags) text += d + "\n";
    return text;
}

// Checks what a table reader returned against a case: the notes it wrote
// (none when `note` is empty) and the entries it listed (none: not this scheme).
inline void expect_layout(const std::optional<ptable::TableLayout>& layout, const ptable::Diagnostics& diags,
                          const char* note, const std::vector<std::string>& expected) {
    if (std::string(note).empty()) {
        EXPECT_TRUE(diags.empty()) << joined(diags);
    } else {
        EXPECT_NE(joined(diags).find(note), std::string::npos) << joined(diags);
    }
    if (expected.empty()) {
        EXPECT_FALSE(layout.has_value());
    } else {
        ASSERT_TRUE(layout.has_value());
        EXPECT_EQ(describe(*layout), expected);
    }
}

// One file-system checker of list_check_file_system that records what it
// was offered and answers `result` (0 = claimed).
struct Offer {
    int checker;
    uint64_t start_sector;
    uint64_t sector_count;
    uint32_t words[2];
    uint64_t par_start;
    const par_info* par;
};

class RecordingCheckers {
public:
    RecordingCheckers() { reset(); }
    ~RecordingCheckers() { reset(); }

    // Appends checker `id` (answering `result`) to the list of (row, type).
    void add(int id, uint8_t row, uint8_t type, int result) {
        nodes_.push_back(std::make_unique<fs_check_node>());
        fs_check_node* node = nodes_.back().get();
        node->check = id == 1 ? &check<1> : id == 2 ? &check<2> : &check<3>;
        results_[id] = result;
        fs_check_node* head = &(*qv_get_gold_list_check_file_system())[row][type];
        if (head->next == nullptr) head->next = head->prev = head;
        node->next = head;
        node->prev = head->prev;
        head->prev->next = node;
        head->prev = node;
    }
    static std::vector<Offer>& offers() { return offers_; }

private:
    template <int Id>
    static int check(qv_check_work* work, par_info* par) {
        offers_.push_back({Id,
                           work->extents[0].start_sector,
                           work->extents[0].sector_count,
                           {work->table_words[0], work->table_words[1]},
                           par->start,
                           par});
        return results_[Id];
    }
    void reset() {
        for (auto& row : *qv_get_gold_list_check_file_system()) {
            for (fs_check_node& head : row) head.next = head.prev = nullptr;
        }
        nodes_.clear();
        offers_.clear();
    }

    std::vector<std::unique_ptr<fs_check_node>> nodes_;
    static inline std::vector<Offer> offers_;
    static inline int results_[4] = {1, 1, 1, 1};
};

}  // namespace ptable_test
