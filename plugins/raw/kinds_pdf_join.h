// A PDF stored in two pieces. A PDF ends with its cross-reference table,
// the trailer and "startxref" giving the table's offset; the table gives
// every object's offset. So the second piece is found by its end, and the
// offsets prove where it starts: every object before the break must begin
// at its offset from the first byte, every object after it at its offset
// plus the gap, and the object that spans the break must read as one
// object again (its compressed stream inflating to its end).
#pragma once

#include "carve_kind.h"

namespace carve {

// Ends a PDF finished with no "%%EOF" read as broken, kept up to the end of
// the last whole object read.
void pdf_broken(CarveFile* file);

JoinTest join_pdf;

}  // namespace carve
