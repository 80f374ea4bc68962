/*
 * Builds a layout with one entry from byte 0 over the source's full length, or no entries for zero
 * length.
 */
#include "whole_disk.h"

namespace ptable {

TableLayout whole_disk_layout(const SectorSource& source) {
    TableLayout layout;
    if (source.disk_bytes() == 0) return layout;
    TableEntry entry;
    entry.start = 0;
    entry.length = source.disk_bytes();
    entry.row = kRowMbr;
    entry.type = 0;
    entry.text_a = "Whole disk";
    layout.entries.push_back(entry);
    return layout;
}

}  // namespace ptable
