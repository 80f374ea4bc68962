// Turns a decoded layout into the disk's partition list: hub-allocated
// `partition` entries linked in disk order behind the head's sentinel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corehub.h"
#include "layout.h"

namespace ptable {

// Prepares the head's sentinel (self-linked, device number) and appends
// one entry per layout entry (at most kMaxListEntries in the list), handing
// back the new entries in layout order. False (logged under `function`,
// the exported checker) when memory ran out; the entries appended so far
// are then freed again.
bool build_partition_list(disk_partition* head, uint8_t dev, const TableLayout& layout, const char* function,
                          std::vector<partition*>* entries = nullptr);

// Unlinks and frees every entry of the head's list.
void free_partition_list(disk_partition* head);

// Copies text into a 128-byte text field, NUL-padded, never cutting a
// UTF-8 sequence in half.
void copy_text(char (&field)[128], const std::string& text);

}  // namespace ptable
