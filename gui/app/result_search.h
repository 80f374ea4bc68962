// The search of the found files by name. The results page feeds in every
// found file (its name and an entry handle of its own); a search runs the
// name filter on a worker thread, and the matches reach the GUI thread in
// batches, at most one delivery per interval, so a search that matches a
// hundred thousand files costs the GUI a few wake-ups.
//
// Names and the search text are lowercased before they reach the filter,
// which compares bytes: the search is case-blind. A search that was stopped
// (by stop(), clear(), a new start() or the destructor) delivers nothing
// afterwards, so its matches never reach the list of the next one.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class IFilterMgr;

class ResultSearch : public QObject {
  Q_OBJECT
 public:
  explicit ResultSearch(QObject* parent = nullptr);
  ~ResultSearch() override;
  ResultSearch(const ResultSearch&) = delete;
  ResultSearch& operator=(const ResultSearch&) = delete;

  // Everything below is called on the GUI thread.

  // Appends a file. Allowed while a search runs; that search sees the file
  // when its walk has not passed the end of the list yet.
  void add(const QString& name, std::uintptr_t value);
  // Stops a running search and drops every file.
  void clear();
  // Searches for the files whose name contains the text. An empty text
  // starts nothing and gives false; a text of blanks is searched like any
  // other. A search still running is stopped first.
  bool start(const QString& text);
  // Stops a running search and waits for its worker to end.
  void stop();
  // From start() until finished() has been emitted or the search stopped.
  bool running() const { return running_; }

  // The shortest time between two deliveries of matches.
  static constexpr qint64 kBatchIntervalMs = 40;

 signals:
  // On the GUI thread: the values of further matches, in list order.
  void matches_found(const std::vector<std::uintptr_t>& values);
  // On the GUI thread, after the last matches_found of the search.
  void finished(int match_count);

 private:
  class Receiver;

  // Worker side: a match of the running search; false ends the walk.
  bool take_match(std::uintptr_t value);
  void post_delivery_locked();
  // GUI side.
  void schedule_delivery(std::uint64_t search);
  void deliver();
  void finish(std::uint64_t search, std::size_t match_count);

  IFilterMgr* filter_ = nullptr;
  std::unique_ptr<Receiver> receiver_;
  std::thread worker_;
  bool running_ = false;

  // Shared with the worker.
  std::mutex mutex_;
  std::condition_variable worker_ended_;
  std::uint64_t search_id_ = 0;  // changed on the GUI thread only
  bool accepting_ = false;       // the running search may still report
  bool worker_done_ = true;
  std::vector<std::uintptr_t> pending_;
  std::size_t match_count_ = 0;
  bool delivery_posted_ = false;

  // GUI thread only.
  QTimer batch_timer_;
  QElapsedTimer since_delivery_;
};
