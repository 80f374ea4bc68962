/*
 * Appends program events to a text file from a worker thread, so callers do not wait for the disk.
 * record() queues an event and wakes the worker; run() takes events in order and passes them to
 * write(). queue_guard_ protects the queue, wake_mutex_ the ending flag and the sleep. The
 * destructor sets that flag and joins; the worker leaves once the queue is empty.
 */
#include "activity_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <chrono>
#include <optional>

namespace {

constexpr auto kProducerWait = std::chrono::milliseconds(200);
constexpr auto kIdleSleep = std::chrono::milliseconds(500);
constexpr qint64 kMaxFileBytes = 1 << 20;  // a longer log starts over

}  // namespace

ActivityLog::ActivityLog(const QString& file) : file_(file) {
  worker_ = std::thread([this] { run(); });
}

ActivityLog::~ActivityLog() {
  {
    std::lock_guard<std::mutex> hold(wake_mutex_);
    // Set under wake_mutex_, so it cannot fall between the worker's test of the flag and its wait,
    // where the notify would be missed.
    ending_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

bool ActivityLog::record(const ActivityEvent& event) {
  {
    std::lock_guard<std::mutex> hold(wake_mutex_);
    if (ending_) return false;
  }
  // Tried again every millisecond rather than with a timed lock, which
  // thread checkers do not follow.
  const auto deadline = std::chrono::steady_clock::now() + kProducerWait;
  std::unique_lock<std::mutex> guard(queue_guard_, std::try_to_lock);
  while (!guard.owns_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    guard.try_lock();
  }
  queue_.push_back(event);
  guard.unlock();
  wake_.notify_one();
  return true;
}

std::uint64_t ActivityLog::written() const {
  std::lock_guard<std::mutex> hold(written_mutex_);
  return written_;
}

void ActivityLog::run() {
  write(ActivityEvent{kEventProgramStart, 1, 0, QString()});
  for (;;) {
    std::optional<ActivityEvent> next;
    {
      std::lock_guard<std::mutex> guard(queue_guard_);
      if (!queue_.empty()) {
        next = std::move(queue_.front());
        queue_.pop_front();
      }
    }
    if (next) {
      write(*next);
      continue;
    }
    std::unique_lock<std::mutex> hold(wake_mutex_);
    if (ending_) {
      std::lock_guard<std::mutex> guard(queue_guard_);
      if (queue_.empty()) return;
      continue;
    }
    // record() notifies without holding wake_mutex_, so a wake-up may come just before this wait;
    // the 500 ms limit bounds the delay.
    wake_.wait_for(hold, kIdleSleep);
  }
}

void ActivityLog::write(const ActivityEvent& event) {
  // default_file() gives an empty name when its folder cannot be made; events are then dropped
  // uncounted.
  if (file_.isEmpty()) return;
  QFile out(file_);
  if (QFileInfo(file_).size() > kMaxFileBytes) out.remove();
  if (!out.open(QIODevice::Append | QIODevice::Text)) return;
  // The free text goes in last, so a "%1" inside it is not taken for a marker by a later arg().
  const QString line = QStringLiteral("%1 %2 %3 %4 %5\n")
                           .arg(QDateTime::currentDateTime().toString(Qt::ISODate))
                           .arg(event.code)
                           .arg(event.flag)
                           .arg(event.value)
                           .arg(event.text);
  out.write(line.toUtf8());
  std::lock_guard<std::mutex> hold(written_mutex_);
  ++written_;
}

QString ActivityLog::default_file() {
  QString state = QString::fromLocal8Bit(qgetenv("XDG_STATE_HOME"));
  if (state.isEmpty()) state = QDir::homePath() + QStringLiteral("/.local/state");
  const QString folder = state + QStringLiteral("/fennick");
  if (!QDir().mkpath(folder)) return QString();
  return folder + QStringLiteral("/activity.log");
}

ActivityLog& ActivityLog::instance() {
  static ActivityLog log(default_file());
  return log;
}
