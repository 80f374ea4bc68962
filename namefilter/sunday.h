// Sunday's quick search over byte strings.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace namefilter {

// How far the search window moves, by the byte just behind the window.
using ShiftTable = std::array<size_t, 256>;

// Every entry is m + 1; a byte that occurs in the pattern moves the window
// so that its last occurrence lines up with it.
ShiftTable build_shift_table(std::string_view pattern);

// True when name contains pattern (an empty pattern is in every name).
// The table must have been built for this pattern.
bool sunday_contains(std::string_view name, std::string_view pattern, const ShiftTable& shift);

}  // namespace namefilter
