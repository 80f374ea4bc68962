// Placeholder: header and data tests of the text kinds.
#include "carve_kind.h"

namespace carve {
int header_text_signature(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
int header_txt(const uint8_t*, uint32_t, int, const CarveFile*, CarveFile*) { return 0; }
}  // namespace carve
