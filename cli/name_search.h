// Search of found entries by a part of their name, through the name filter
// library (the same search the GUI's search box uses), case-blind.
#pragma once

#include <string>
#include <vector>

#include "found_tree.h"

namespace cli {

// Indexes of the entries whose name contains `text`, in their order.
std::vector<size_t> names_containing(const std::vector<const FoundEntry*>& entries, const std::string& text);

}  // namespace cli
