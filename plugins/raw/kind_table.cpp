// Placeholder: the table of kinds.
#include "carve_kind.h"

namespace carve {
std::span<const Kind> kind_table() { return {}; }
}  // namespace carve
