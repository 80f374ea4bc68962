// The raw instance of a partition: what the carver keeps per partition
// beside the framework's common part.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "volfw.h"

namespace carve {

// Serial numbers of carved files, per extension: each carved file is named
// "qv_file<serial>.<extension>", so a serial is never given twice for one
// extension within a run (two kinds can give the same extension).
struct SerialTable {
    std::unordered_map<std::string, uint32_t> next;
    uint32_t take(const std::string& extension) { return next[extension]++; }
    void restart() {
        for (auto& [extension, serial] : next) serial = 0;
    }
};

struct RawInstance {
    qv_file_system_init_info common;
    SerialTable* serials;
};

// The raw instance of the partition (the carving plug-in's own instance
// table), created when there is none; null on failure.
qv_file_system_init_info* raw_instance_for(par_info* par);
SerialTable* serials_of(qv_file_system_init_info* raw);

}  // namespace carve

int qv_raw_init(par_info* par);
void qv_free_ntfsvol(qv_file_system_init_info* inst);
uint32_t qv_raw_write_df(uint16_t handle, const void* buffer, uint32_t size, uint64_t offset);
void qv_raw_close_df(uint16_t handle);
int qv_raw_deep_scan(void* init_data, void* request);
