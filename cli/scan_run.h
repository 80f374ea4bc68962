// Running a scan through the engine's partition interface and scan control,
// with a progress line and Ctrl-C stopping the scan.
#pragma once

#include <cstdint>
#include <string>

#include "operations.h"

namespace cli {

struct ScanSettings {
    uint32_t method = QV_METHOD_QUICK_SCAN;
    uint32_t mode = 0x0F;   // option bits of the request
    std::string path = "/"; // folder of the partition to scan; the state file for a load
    uint64_t key = 0;       // a load: the saved partition's key (its start offset)
};

struct ScanOutcome {
    bool finished = false;  // the engine reported the end of the operation
    bool stopped = false;   // the user stopped it (Ctrl-C)
    uint64_t announced = 0; // entries announced while it ran
};

// Runs the scan of `entry` and waits for its end.
ScanOutcome run_scan(partition* entry, const ScanSettings& settings);

// From now on Ctrl-C asks for a stop instead of ending the program: the
// scan stops through its scan control, a recovery after the current file.
void catch_interrupts();

// True once the user pressed Ctrl-C (a stop was asked for).
bool interrupted();

}  // namespace cli
