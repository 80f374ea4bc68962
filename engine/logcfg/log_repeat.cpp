// Counting repeated engine log messages instead of writing them.
#include "log_repeat.h"

#include <cstring>

#include "log_record.h"

namespace logcfg {
namespace {

// Decides which log messages are written and keeps counts of the others until they can be
// reported. For each message the caller runs admit, then fresh on the formatted text, then
// next_owed until it returns false, and wrote once the record is out; a false from admit or fresh
// ends the sequence early. admit leaves the message's place in admitted_, which wrote relies on to
// charge the record to that place.
template <size_t N>
void copy_name(char (&out)[N], const char* name) {
    std::strncpy(out, name != nullptr ? name : "(null)", N - 1);
    out[N - 1] = '\0';
}

template <size_t N>
bool same_name(const char (&stored)[N], const char* name) {
    // Must cut names and replace null just as copy_name does, or a long or null name would never
    // match its own slot and would take a new one each time.
    return std::strncmp(stored, name != nullptr ? name : "(null)", N - 1) == 0;
}

}  // namespace

RepeatFilter::Place* RepeatFilter::place_of(int type, const char* module, const char* function) {
    // The place of the last message first: a flood comes from one place.
    if (admitted_ != nullptr && admitted_->type == type && same_name(admitted_->function, function) &&
        same_name(admitted_->module, module)) {
        return admitted_;
    }
    Place* free_slot = nullptr;
    Place* oldest_quiet = nullptr;  // least recently seen place with nothing counted
    Place* oldest = nullptr;
    for (Place& p : places_) {
        if (!p.used) {
            if (free_slot == nullptr) free_slot = &p;
            continue;
        }
        if (p.type == type && same_name(p.function, function) && same_name(p.module, module)) return &p;
        if (p.counted == 0 && (oldest_quiet == nullptr || p.last_seen < oldest_quiet->last_seen)) oldest_quiet = &p;
        if (oldest == nullptr || p.last_seen < oldest->last_seen) oldest = &p;
    }
    // Reusing a quiet place loses no count, so a place that still owes one is given up only when
    // all 64 do.
    Place* slot = free_slot != nullptr ? free_slot : oldest_quiet != nullptr ? oldest_quiet : oldest;
    if (slot->counted != 0) {
        // Every slot holds a count: this one's goes into the count of
        // messages of forgotten places.
        dropped_ += slot->counted;
        --owed_places_;
    }
    *slot = Place{};
    slot->used = true;
    slot->type = type;
    copy_name(slot->module, module);
    copy_name(slot->function, function);
    return slot;
}

void RepeatFilter::count(Place& place) {
    // owed_places_ is the number of places with a nonzero count; whoever zeroes a count must lower
    // it too.
    if (place.counted++ == 0) ++owed_places_;
}

bool RepeatFilter::admit(int type, int level, const char* module, const char* function, uint64_t now_ms) {
    Place* p = place_of(type, module, function);
    p->last_seen = ++tick_;
    p->level = level;
    admitted_ = p;
    // `written` grows only in wrote, so repeats stopped by fresh do not use up the burst. With the
    // window opened at 1000 ms and eight records written, a message at 60999 is counted and one at
    // 61000 opens a new window.
    if (p->written >= kPlaceBurst) {
        if (now_ms - p->window_start < kPlaceWindowMs) {
            count(*p);
            return false;
        }
        p->written = 0;  // a new window; what was counted is written before this record
    }
    if (p->written == 0) p->window_start = now_ms;
    return true;
}

bool RepeatFilter::fresh(const char record[QV_LOG_RECORD_SIZE]) {
    // The text after the time holds the place, the level and the message.
    if (have_last_ && std::strcmp(record + kTimeLength, last_ + kTimeLength) == 0) {
        ++repeats_;
        return false;
    }
    return true;
}

// Each call reports one count and zeroes it, so a caller's loop ends: repeats first, then places
// in slot order, then the forgotten ones.
bool RepeatFilter::next_owed(char record[QV_LOG_RECORD_SIZE], const char* time_text) {
    if (repeats_ != 0) {
        // By now admitted_ is the place of the new message, while the repeats belong to the last
        // record written.
        const Place& p = last_place_;
        format_record_with(record, time_text, p.type, p.level, p.module, p.function,
                           "previous message repeated %llu time%s", static_cast<unsigned long long>(repeats_),
                           repeats_ == 1 ? "" : "s");
        repeats_ = 0;
        return true;
    }
    if (owed_places_ != 0) {
        for (Place& p : places_) {
            if (!p.used || p.counted == 0) continue;
            format_record_with(record, time_text, p.type, p.level, p.module, p.function,
                               p.counted == 1 ? "%llu more message of this kind from %s was not logged"
                                              : "%llu more messages of this kind from %s were not logged",
                               static_cast<unsigned long long>(p.counted), p.function);
            p.counted = 0;
            --owed_places_;
            return true;
        }
    }
    if (dropped_ != 0) {
        format_record_with(record, time_text, QV_LOG_MILESTONE, 0, "logsetup", "qv_log_error_write()",
                           dropped_ == 1 ? "%llu more message of other kinds was not logged"
                                         : "%llu more messages of other kinds were not logged",
                           static_cast<unsigned long long>(dropped_));
        dropped_ = 0;
        return true;
    }
    return false;
}

void RepeatFilter::wrote(const char record[QV_LOG_RECORD_SIZE]) {
    std::memcpy(last_, record, QV_LOG_RECORD_SIZE);
    have_last_ = true;
    if (admitted_ != nullptr) {
        ++admitted_->written;
        // A copy, since the slot may be reused before the repeats are reported.
        last_place_ = *admitted_;
    }
}

// Counts still owed are lost here, so they must be drawn out with next_owed beforehand.
void RepeatFilter::clear() { *this = RepeatFilter{}; }

}  // namespace logcfg
