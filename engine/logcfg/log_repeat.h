// Keeps messages that come again and again out of the engine log. The log
// is a ring of fixed-size records; a damaged disk can make one place of the
// code report the same trouble thousands of times, which pushes everything
// else out of the ring and slows down the work that keeps logging.
//
// A place is the type, module and function of a message. In each window of
// kPlaceWindowMs a place writes its first kPlaceBurst records; after that its
// messages are only counted. A message equal to the last record written
// (same place, level and text) is counted at once. The counts come out as
// records of their own just before the next record that is written, and
// when the log closes: "previous message repeated N times" for the equal
// ones, "N more messages of this kind from F were not logged" per place.
//
// Not locked: the log calls it under its own lock. Nothing is allocated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "logsetup.h"

namespace logcfg {

inline constexpr uint32_t kPlaceBurst = 8;
inline constexpr uint64_t kPlaceWindowMs = 60000;
inline constexpr size_t kPlaceSlots = 64;

class RepeatFilter {
public:
    // First step, before the message is formatted: false when its place has
    // written its records of this window (the message is counted and needs
    // nothing more).
    bool admit(int type, int level, const char* module, const char* function, uint64_t now_ms);
    // Second step, with the admitted message formatted: false when it equals
    // the last record written (counted as a repeat).
    bool fresh(const char record[QV_LOG_RECORD_SIZE]);
    // The next record owed before the admitted one is written (a count of
    // messages left out), formatted into `record`; false when none is owed.
    // Also used when the log closes.
    bool next_owed(char record[QV_LOG_RECORD_SIZE], const char* time_text);
    // The admitted record has been written.
    void wrote(const char record[QV_LOG_RECORD_SIZE]);
    // Forgets everything (a new log file).
    void clear();

private:
    // Names longer than these arrays are told apart by their first bytes only.
    struct Place {
        bool used = false;
        int type = 0, level = 0;
        char module[32] = {};
        char function[96] = {};
        uint32_t written = 0;       // records written in the current window
        uint64_t counted = 0;       // messages left out since its last count record
        uint64_t window_start = 0;  // ms
        uint64_t last_seen = 0;     // admit() tick, for reuse of the slot
    };

    Place* place_of(int type, const char* module, const char* function);
    void count(Place& place);

    Place places_[kPlaceSlots];
    Place* admitted_ = nullptr;
    Place last_place_;  // of the last record written
    char last_[QV_LOG_RECORD_SIZE] = {};
    bool have_last_ = false;
    uint64_t repeats_ = 0;      // messages equal to the last record written
    uint64_t owed_places_ = 0;  // places whose count is not zero
    uint64_t dropped_ = 0;      // counts of places whose slot was reused
    uint64_t tick_ = 0;
};

}  // namespace logcfg
