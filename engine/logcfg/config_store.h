// The in-memory configuration: sections of numbered entries, newest first.
#pragma once

#include <string>

#include "logsetup.h"

namespace logcfg {

// Opens a new section (linked at the front); null when out of memory.
qv_config_section* add_section(const char* name, size_t length);

// The entry of `section` with this number and key, created when missing;
// null when out of memory. An empty key never matches an earlier line.
qv_config_entry* find_or_add_entry(qv_config_section* section, uint8_t number, const char* key, size_t key_length);

// Stores a value in the entry's first empty slot; dropped when all are used.
void store_value(qv_config_entry* entry, void* value);

// Newest section whose name is a prefix of `name`, or null.
qv_config_section* find_section(const char* name);

// Newest entry of the section with the low byte of `number`, or null.
qv_config_entry* find_entry(qv_config_section* section, int number);

void free_all_sections();

// Problems met while reading, for diagnostics.
void add_problem(std::string text);
const char* problem(int index);
void clear_problems();

}  // namespace logcfg
