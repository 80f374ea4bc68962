/*
 * Turns raw scan numbers into what the progress panel shows. A notice goes through bar_step(),
 * whose shown percent the caller keeps and passes to tick() every second; tick() updates the
 * caller's Clock, and remaining_text() reads the estimate from it. Nothing is stored here, so the
 * functions depend only on their arguments and the language texts.
 */
#include "scan_progress_rules.h"

#include <algorithm>
#include <limits>

#include "language.h"
#include "text_format.h"

namespace scan_progress {

namespace {

constexpr quint64 kKiB = 1024;
constexpr quint64 kMiB = 1048576;
constexpr quint64 kGiB = 1073741824;
// Sizes whose KiB count is above this (more than 1 TiB) are not believed.
constexpr quint64 kLargestKiB = 0x40000000;
constexpr std::int32_t kMaxSeconds = std::numeric_limits<std::int32_t>::max();

// Hours from which the estimate is no longer shown.
constexpr int kUnknownHours = 25;

enum Text { kRemainingUnknown = 2066, kRemainingTime = 2067, kSummary = 2079 };

// The limits belong to the smaller unit: 1024 gives "1024 Byte", 1025 gives "1.00 KB" and 1536
// gives "1.50 KB".
QString sized(quint64 bytes, bool brackets) {
  const char* open = brackets ? "(" : "";
  const char* close = brackets ? ")" : "";
  if (bytes <= kKiB) return QString::asprintf("%s%llu Byte%s", open, static_cast<unsigned long long>(bytes), close);
  if (bytes <= kMiB) return QString::asprintf("%s%.2f KB%s", open, static_cast<double>(bytes) / kKiB, close);
  if (bytes <= kGiB) return QString::asprintf("%s%.2f MB%s", open, static_cast<double>(bytes) / kMiB, close);
  if (bytes / kKiB > kLargestKiB) {
    return QString::asprintf("%s%llu Byte%s", open, static_cast<unsigned long long>(bytes), close);
  }
  return QString::asprintf("%s%.2f GB%s", open, static_cast<double>(bytes) / kGiB, close);
}

}  // namespace

// A notice of 99 after a shown 97 gives {98, 97}: the bar moves on while the clock still reckons
// with 97.
BarStep bar_step(int percent, int shown) {
  if (percent < 2) return {1, 1};
  if (percent > 97) return {98, shown};
  return {percent, percent};
}

void tick(Clock& clock, int percent) {
  // The shown percent is at least 1; a smaller one would divide by zero.
  percent = std::clamp(percent, 1, 100);
  if (clock.elapsed < kMaxSeconds) ++clock.elapsed;
  // A fresh clock holds 0 and percent is at least 1, so the first tick always works out an
  // estimate: 1 second at 1 percent gives 99.
  if (percent != clock.last_percent) {
    // At 65 seconds and 20 percent this is 3 * 80 = 240. The product is taken in 64 bits because a
    // long run times 99 may not fit in 32.
    const std::int64_t estimate = std::int64_t{clock.elapsed / percent} * (100 - percent);
    clock.estimate = static_cast<std::int32_t>(std::min<std::int64_t>(estimate, kMaxSeconds));
    clock.last_percent = percent;
    clock.change_time = clock.elapsed;
  } else if (clock.estimate < kMaxSeconds) {
    ++clock.estimate;
  }
  // Whole-second division gives 0 when fewer seconds than percent have passed, as with 5 seconds
  // at 10 percent.
  if (clock.estimate <= 0) clock.estimate = 1;
}

// 3725 seconds become 1 hour, 2 minutes and 5 seconds; hours are not wrapped into days.
Duration split(std::int32_t seconds) {
  seconds = std::max<std::int32_t>(seconds, 0);
  return {seconds / 3600, (seconds / 60) % 60, seconds % 60};
}

QString remaining_text(const Clock& clock) {
  const Duration left = split(clock.estimate);
  if (left.hours >= kUnknownHours) return get_text(kRemainingUnknown);
  return format_text(get_text(kRemainingTime), {left.hours, left.minutes, left.seconds});
}

QString size_text(quint64 bytes) { return sized(bytes, false); }

QString bracketed_size_text(quint64 bytes) { return sized(bytes, true); }

quint64 counted_size(quint64 size) { return size / kKiB > kLargestKiB ? 0 : size; }

QString summary_text(int file_count, quint64 total_size) {
  return format_text(get_text(kSummary), {file_count, bracketed_size_text(total_size)});
}

}  // namespace scan_progress
