// A recovery run of the GUI: the ticked files copied out of the scanned
// partition into a run folder, on a worker thread, one file at a time.
// Every file is written under a ".partial" name and takes its own name only
// when whole; a taken name gives the file a free one ("photo (2).jpg"), so
// nothing is ever overwritten and no file is dropped for its name. Folder
// and file names from the scan are used as single path components only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "scantree.h"

struct partition;
struct ui_file_interface;
struct ui_partition_interface;

struct RecoveryItem {
  qv_scan_file_info* node = nullptr;
  QStringList folders;  // under the run folder, top first
  QString name;         // the file's name as found
};

struct RecoveryReport {
  int total = 0;
  int recovered = 0;
  int renamed = 0;        // of `recovered`: under a free name, another file had its name
  int not_attempted = 0;  // left when the run stopped early
  bool stopped = false;
  bool disk_full = false;
  QStringList failures;  // "folder/name: why", one per file that could not be recovered
  int failed() const { return static_cast<int>(failures.size()); }
  bool complete() const { return recovered == total; }
};
Q_DECLARE_METATYPE(RecoveryReport)

class RecoveryRun : public QObject {
  Q_OBJECT
 public:
  RecoveryRun(QObject* parent = nullptr);
  ~RecoveryRun() override;

  // Starts copying `items` into `folder`, which exists. The engine result
  // must stay as it is until finished() (the main window is disabled).
  void start(ui_partition_interface* partitions, partition* source, ui_file_interface* files, const QString& folder,
             std::vector<RecoveryItem> items);
  bool running() const { return worker_.joinable() && !ended_; }
  // Holds the worker before its next piece (while the stop question is
  // asked) and lets it go on.
  void hold(bool held);
  // Ends the run: the file being written is dropped, those after it are
  // not attempted. Returns once the worker has ended.
  void stop();

  // What a file named `name` in the run's folders is written as.
  static QString safe_component(const QString& name);

 signals:
  // From the worker thread, queued: the file about to be copied.
  void progress(int percent, const QString& name);
  // On the GUI thread once the worker has ended.
  void finished(const RecoveryReport& report);

 private:
  void run(std::vector<RecoveryItem> items);
  bool should_stop();
  void copy_item(const RecoveryItem& item, int top, RecoveryReport& report);

  ui_partition_interface* partitions_ = nullptr;
  partition* source_ = nullptr;
  ui_file_interface* files_ = nullptr;
  QString folder_;
  std::thread worker_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> ended_{false};
  std::mutex hold_lock_;
  std::condition_variable hold_changed_;
  bool held_ = false;
};
