// Offers the partitions of a new list to the file-system checkers of
// list_check_file_system, so that each partition's file system is claimed.
#pragma once

#include <cstdint>
#include <vector>

#include "corehub.h"
#include "layout.h"

namespace ptable {

// The checker list of (row, type): that column, or the row's catch-all
// column 0 when it is empty; null when both are empty.
fs_check_node* checker_list(uint8_t row, uint8_t type);

// entries[i] is the list entry built from layout.entries[i]. Gaps and
// containers are not offered; every other entry goes to its checkers in
// list order until one claims it (returns 0).
void offer_to_file_systems(const TableLayout& layout, const std::vector<partition*>& entries, uint8_t dev,
                           uint32_t sector_size);

}  // namespace ptable
