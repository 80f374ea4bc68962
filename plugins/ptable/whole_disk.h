// A disk without a recognised table: one ordinary partition over the whole
// disk, so a volume written directly on the disk is found and anything
// else can still be deep-scanned.
#pragma once

#include "layout.h"
#include "sector_source.h"

namespace ptable {

TableLayout whole_disk_layout(const SectorSource& source);

}  // namespace ptable
