#include "engine_notices.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>

EngineNotices::EngineNotices(QObject* parent) : QObject(parent) {}

void EngineNotices::callback(qv_info_to_ui* info) {
  if (info == nullptr || info->user == 0) return;
  reinterpret_cast<EngineNotices*>(info->user)->take(*info);
}

int progress_percent(quint64 done, quint64 total) {
  if (total == 0) return 0;
  return static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
}

void EngineNotices::post_delivery_locked() {
  if (delivery_posted_) return;
  delivery_posted_ = true;
  QMetaObject::invokeMethod(this, &EngineNotices::schedule_delivery, Qt::QueuedConnection);
}

void EngineNotices::schedule_delivery() {
  // At most one delivery per interval: a scan that reports thousands of
  // times a second costs the GUI thread a few wake-ups, not thousands.
  const qint64 waited = since_delivery_.isValid() ? since_delivery_.elapsed() : kBatchIntervalMs;
  if (waited >= kBatchIntervalMs) {
    deliver();
  } else {
    QTimer::singleShot(static_cast<int>(kBatchIntervalMs - waited), this, &EngineNotices::deliver);
  }
}

void EngineNotices::take(const qv_info_to_ui& info) {
  const int kind = info.code >> 4;
  const int detail = info.code & 0x0F;
  switch (kind) {
    case QV_NOTICE_FOUND: {
      std::lock_guard<std::mutex> hold(mutex_);
      if (detail == QV_NOTICE_FOUND) {
        nodes_.push_back(static_cast<qv_scan_file_info*>(info.object));
        post_delivery_locked();
      } else if (detail == QV_NOTICE_STATE_MATCH) {
        auto* matched = static_cast<partition*>(info.object);
        QMetaObject::invokeMethod(
            this, [this, matched] { emit partition_matched(matched); }, Qt::QueuedConnection);
      }
      return;
    }
    case QV_NOTICE_PROGRESS: {
      std::lock_guard<std::mutex> hold(mutex_);
      progress_pending_ = true;
      done_ = info.done;
      total_ = info.total;
      post_delivery_locked();
      return;
    }
    case QV_NOTICE_FAULT:
      // The engine ends the process after a fault: the dialog is shown
      // before this thread goes on.
      if (QThread::currentThread() == thread()) {
        emit fault();
      } else {
        QMetaObject::invokeMethod(
            this, [this] { emit fault(); }, Qt::BlockingQueuedConnection);
      }
      return;
    case QV_NOTICE_FINISHED: {
      std::lock_guard<std::mutex> hold(mutex_);
      // Queued after any delivery already posted, and it delivers first:
      // every node reaches the GUI before the finished logic runs.
      QMetaObject::invokeMethod(
          this,
          [this, detail] {
            deliver();
            emit finished(detail);
          },
          Qt::QueuedConnection);
      return;
    }
    default: return;
  }
}

void EngineNotices::deliver() {
  std::vector<qv_scan_file_info*> nodes;
  bool progress_now = false;
  quint64 done = 0, total = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    nodes.swap(nodes_);
    progress_now = progress_pending_;
    progress_pending_ = false;
    done = done_;
    total = total_;
    delivery_posted_ = false;
  }
  since_delivery_.start();
  if (!nodes.empty()) emit nodes_found(nodes);
  if (progress_now) emit progress(progress_percent(done, total), done, total);
}
