// The rules of the scan's progress panel, apart from its widgets: what the
// bar shows for a progress notice, the remaining-time clock, the size texts
// and the summary of a finished scan.
#pragma once

#include <QString>
#include <QtGlobal>
#include <cstdint>

namespace scan_progress {

// While scanning the bar stands between 1 and 98: it never shows 0, nor 99
// or 100, which would read as done before the scan says so.
//
// A notice of `percent` moves the bar and sets the shown percent, the one
// the remaining-time clock reckons with: 2..97 are shown as they are, less
// than 2 shows 1, more than 97 puts the bar at 98 and keeps the shown
// percent (`shown`) unchanged.
struct BarStep {
  int bar;
  int shown;
};
BarStep bar_step(int percent, int shown);
// The bar's part of bar_step.
inline int bar_position(int percent, int shown) { return bar_step(percent, shown).bar; }

// The remaining-time clock, ticked once a second while scanning; all zero
// when a scan starts.
struct Clock {
  std::int32_t elapsed = 0;       // seconds since the scan started
  std::int32_t estimate = 0;      // seconds still to go
  std::int32_t last_percent = 0;  // the shown percent of the last estimate
  std::int32_t change_time = 0;   // `elapsed` when the shown percent last changed
};

// One second with the shown percent `percent`. When the percent changed the
// estimate is worked out again from the time per percent so far
// (elapsed / percent, in whole seconds) times the percent still to go;
// otherwise the estimate grows by the second that passed. It is never 0.
void tick(Clock& clock, int percent);

struct Duration {
  int hours;
  int minutes;
  int seconds;
};
Duration split(std::int32_t seconds);

// The remaining-time label: text 2067 with hours, minutes and seconds, or
// text 2066 (unknown) when the estimate reaches 25 hours.
QString remaining_text(const Clock& clock);

// A byte count for the user: bytes up to 1 KiB, then KB, MB and GB with two
// decimals; beyond 1 TiB the plain byte count again.
QString size_text(quint64 bytes);
// The same in brackets, as the summary shows it.
QString bracketed_size_text(quint64 bytes);

// What a file adds to the total size: its size, or 0 when it claims more
// than 1 TiB (such a size comes from a damaged record, not from a file).
quint64 counted_size(quint64 size);

// The finished scan's summary: text 2079 with the file count and the
// bracketed total size.
QString summary_text(int file_count, quint64 total_size);

}  // namespace scan_progress
