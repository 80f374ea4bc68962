// The record of what the user did (program start, main window shown, an
// import started, ...). Events are written to a local file, or dropped when
// no file is set; nothing is ever sent anywhere. Recording never holds up
// the GUI for long: it waits at most 200 ms for the queue and drops the
// event when the queue is busy longer; a worker thread writes the queue out.
#pragma once

#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

struct ActivityEvent {
  std::int32_t code = 0;
  std::uint8_t flag = 0;
  std::int32_t value = 0;
  QString text;
};

// Event codes.
inline constexpr std::int32_t kEventProgramStart = 10201;
inline constexpr std::int32_t kEventMainWindow = 10101;
inline constexpr std::int32_t kEventHistoryButton = 10276;
inline constexpr std::int32_t kEventImport = 10277;

class ActivityLog {
 public:
  // `file`: where events are appended; empty to drop them.
  explicit ActivityLog(const QString& file);
  ~ActivityLog();  // writes what is queued and ends the worker
  ActivityLog(const ActivityLog&) = delete;
  ActivityLog& operator=(const ActivityLog&) = delete;

  // Queues an event; false when it was dropped (the queue stayed busy for
  // 200 ms, or the log is ending).
  bool record(const ActivityEvent& event);

  // Events written to the file so far (for tests).
  std::uint64_t written() const;

  // The program's log: $XDG_STATE_HOME (or ~/.local/state)/fennick/activity.log.
  static ActivityLog& instance();
  static QString default_file();

 private:
  void run();
  void write(const ActivityEvent& event);

  QString file_;
  std::mutex queue_guard_;  // producers wait at most 200 ms for it
  std::deque<ActivityEvent> queue_;
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool ending_ = false;
  std::uint64_t written_ = 0;
  mutable std::mutex written_mutex_;
  std::thread worker_;
};
