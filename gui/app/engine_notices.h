// The one receiver of engine notices. The engine calls `callback` on its own
// threads (scan, notification and fault paths); everything is handed to the
// GUI thread through queued calls before it reaches a widget. Found nodes
// and progress are gathered and delivered in batches, so a scan that finds
// many files costs one GUI wake-up per batch, not one repaint per file.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <cstdint>
#include <mutex>
#include <vector>

#include "corehub.h"
#include "scantree.h"

class EngineNotices : public QObject {
  Q_OBJECT
 public:
  explicit EngineNotices(QObject* parent = nullptr);

  // The callback registered with the hub and put into scan requests; the
  // user word is the EngineNotices object.
  static void callback(qv_info_to_ui* info);
  std::uintptr_t user() const { return reinterpret_cast<std::uintptr_t>(this); }

  // Takes one notice (any thread).
  void take(const qv_info_to_ui& info);

 signals:
  // All on the GUI thread, in the order the engine sent them.
  void nodes_found(const std::vector<qv_scan_file_info*>& nodes);
  void partition_matched(partition* matched);
  void progress(int percent, quint64 done, quint64 total);
  void fault();
  void finished(int detail);

 private:
  // Delivers what has gathered (GUI thread), at most once per interval.
  static constexpr qint64 kBatchIntervalMs = 40;
  void schedule_delivery();
  void deliver();
  void post_delivery_locked();

  std::mutex mutex_;
  std::vector<qv_scan_file_info*> nodes_;
  bool progress_pending_ = false;
  quint64 done_ = 0, total_ = 0;
  bool delivery_posted_ = false;
  QElapsedTimer since_delivery_;  // GUI thread only
};

// Percent of work done: done × 100 / total in floating point, truncated;
// 0 when total is 0.
int progress_percent(quint64 done, quint64 total);
