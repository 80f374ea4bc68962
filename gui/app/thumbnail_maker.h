// Small pictures of found picture files, made on a worker thread: the file
// is read through the found-file operations, decoded by Qt's image readers
// straight to the size asked for, and handed to the GUI thread. Made
// pictures are kept until clear(), so paging back shows them at once.
#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include "scantree.h"  // qv_scan_file_info travels in signals

struct partition;
struct ui_partition_interface;

class ThumbnailMaker : public QObject {
  Q_OBJECT
 public:
  // Pictures larger than this are not read for a thumbnail.
  static constexpr std::uint64_t kMaxFileSize = 0x500000;

  explicit ThumbnailMaker(QObject* parent = nullptr);
  ~ThumbnailMaker() override;

  void set_source(ui_partition_interface* partitions, partition* source);
  // Asks for a picture of `node` that fits `box`; `first` puts the request
  // ahead of those waiting. A picture already made is handed back at once.
  void request(qv_scan_file_info* node, std::uint64_t size, QSize box, bool first = false);
  // Drops what waits and the pictures made, and returns once the worker
  // no longer reads a found file: the scan result may be freed after it.
  void clear();
  // Pictures asked for and not yet handed back.
  int waiting() const;

 signals:
  // On the GUI thread; a null image when the file could not be read or
  // decoded.
  void ready(qv_scan_file_info* node, QSize box, const QImage& image);

 private:
  struct Request {
    qv_scan_file_info* node;
    std::uint64_t size;
    QSize box;
  };
  void work();
  static QImage make(const Request& request, ui_partition_interface* partitions, partition* source);
  static QString key(qv_scan_file_info* node, QSize box);

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Request> queue_;
  bool busy_ = false;
  bool ending_ = false;
  std::uint64_t generation_ = 0;
  ui_partition_interface* partitions_ = nullptr;
  partition* source_ = nullptr;
  QHash<QString, QImage> made_;  // GUI thread only
  std::thread worker_;
};
