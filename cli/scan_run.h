// Running a scan through the engine's partition interface and scan control,
// with a progress line and Ctrl-C stopping the scan.
#pragma once

#include <cstdint>
#include <string>

#include "operations.h"

namespace cli {

struct ScanSettings {
    uint32_t method = QV_METHOD_QUICK_SCAN;
    uint32_t mode = 0x0F;    // option bits of the request
    std::string path = "/";  // folder of the partition to scan; the state file for a load
    uint64_t key = 0;        // a load: the saved partition's key (its start offset)
};

struct ScanOutcome {
    bool finished = false;   // the engine reported the end of the operation
    bool stopped = false;    // the user stopped it (Ctrl-C or SIGTERM)
    uint8_t end_detail = 0;  // the low 4 bits of the finished notice (QV_FINISHED_*)
    uint64_t announced = 0;  // entries announced while it ran
};

// Runs the scan of `entry` and waits for its end.
ScanOutcome run_scan(partition* entry, const ScanSettings& settings);

// From now on Ctrl-C and SIGTERM ask for a stop instead of ending the
// program: the first Ctrl-C stops a running scan through its scan control
// (what it found is still listed and recovered), the next one the recovery;
// SIGTERM stops both.
void catch_interrupts();

// How often Ctrl-C was pressed so far.
unsigned interrupt_count();

// True once SIGTERM arrived: everything stops.
bool termination_requested();

}  // namespace cli
