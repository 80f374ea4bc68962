/*
 * Puts the entries of a decoded partition table in disk order, adds entries for the free space
 * between them and caps their number. add_gaps collects the used spans of the disk and of each
 * container, lets gaps_between walk them, then sorts again. limit_entries keeps the front of the
 * vector, so it belongs after the sorting.
 */
#include "layout.h"

#include <algorithm>
#include <cinttypes>

namespace ptable {
namespace {

// Containers first at an equal start, so that they precede their contents.
int rank(const TableEntry& entry) { return entry.kind == QV_PART_CONTAINER ? 0 : 1; }

TableEntry make_gap(uint64_t start, uint64_t end) {
    TableEntry gap;
    gap.start = start;
    gap.length = end - start;
    gap.kind = QV_PART_UNALLOCATED;
    gap.text_a = "Unallocated";
    return gap;
}

struct Span {
    uint64_t start;
    uint64_t end;
};

// Gaps of at least kMinGapBytes between the used spans inside [low, high).
void gaps_between(std::vector<Span> used, uint64_t low, uint64_t high, std::vector<TableEntry>& out) {
    std::sort(used.begin(), used.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    uint64_t cursor = low;
    for (const Span& span : used) {
        // Testing the order first keeps the unsigned subtraction from wrapping when a span starts
        // before the cursor.
        if (span.start > cursor && span.start - cursor >= kMinGapBytes) {
            out.push_back(make_gap(cursor, std::min(span.start, high)));
        }
        // The maximum stops a nested span from moving the cursor back: after [0, 100), a span [10,
        // 20) leaves it at 100.
        cursor = std::max(cursor, span.end);
        if (cursor >= high) return;
    }
    if (high > cursor && high - cursor >= kMinGapBytes) out.push_back(make_gap(cursor, high));
}

}  // namespace

void sort_entries(TableLayout& layout) {
    std::stable_sort(layout.entries.begin(), layout.entries.end(), [](const TableEntry& a, const TableEntry& b) {
        // The key is where the entry's EBR lies. With a container and its first EBR at sector
        // 2048, the logical partition at 4096 also sorts as 2048, and rank puts the container
        // first.
        if (a.start - a.reserve != b.start - b.reserve) return a.start - a.reserve < b.start - b.reserve;
        return rank(a) < rank(b);
    });
}

void add_gaps(TableLayout& layout, uint64_t low, uint64_t high, uint32_t sector_size) {
    std::vector<TableEntry> gaps;
    std::vector<Span> top;
    for (const TableEntry& entry : layout.entries) {
        // The container's span already covers its logical partitions, which get their own pass
        // below.
        if (entry.kind == QV_PART_LOGICAL || entry.is_gap()) continue;
        top.push_back({entry.start - entry.reserve, entry.end()});
        if (entry.kind != QV_PART_CONTAINER) continue;
        // Inside a container: its first sector holds the first EBR even when
        // the chain is empty; each logical partition uses its EBR as well.
        std::vector<Span> inner = {{entry.start, entry.start + std::min<uint64_t>(sector_size, entry.length)}};
        for (const TableEntry& logical : layout.entries) {
            if (logical.kind == QV_PART_LOGICAL && logical.start >= entry.start && logical.end() <= entry.end()) {
                inner.push_back({logical.start - logical.reserve, logical.end()});
            }
        }
        gaps_between(inner, entry.start, entry.end(), gaps);
    }
    if (high > low) gaps_between(top, low, high, gaps);
    // The gaps are gathered apart because growing layout.entries inside the loops could invalidate
    // their iterators.
    layout.entries.insert(layout.entries.end(), gaps.begin(), gaps.end());
    sort_entries(layout);
}

void limit_entries(TableLayout& layout, Diagnostics& diags) {
    if (layout.entries.size() <= kMaxListEntries) return;
    note(diags, "%zu list entries, only the first %zu are kept; the last kept ends at byte %" PRIu64,
         layout.entries.size(), kMaxListEntries, layout.entries[kMaxListEntries - 1].end());
    layout.entries.resize(kMaxListEntries);
}

}  // namespace ptable
