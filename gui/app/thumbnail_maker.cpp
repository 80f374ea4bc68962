/*
 * One worker thread serves a queue of requests. work() takes a request under lock_, reads and
 * decodes it with the lock released, and posts the picture to this object's thread, which stores
 * it in made_ and emits ready(). clear() raises generation_, so a picture begun before it is
 * dropped, whether it is still being made or already posted.
 */
#include "thumbnail_maker.h"

#include <QBuffer>
#include <QImageReader>

#include "found_file_reader.h"

// worker_ is the last member declared, so the thread starts after the lock, the queue and the
// flags it uses exist.
ThumbnailMaker::ThumbnailMaker(QObject* parent) : QObject(parent), worker_([this] { work(); }) {}

ThumbnailMaker::~ThumbnailMaker() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Set under the lock so that the worker cannot miss the wake-up between testing the flag and
    // going to sleep.
    ending_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  worker_.join();
}

void ThumbnailMaker::set_source(ui_partition_interface* partitions, partition* source) {
  clear();
  std::lock_guard<std::mutex> hold(lock_);
  partitions_ = partitions;
  source_ = source;
}

// The node's address stands for the file, so entries must not outlive the scan result: a later
// node could get the same address.
QString ThumbnailMaker::key(qv_scan_file_info* node, QSize box) {
  return QStringLiteral("%1/%2x%3").arg(reinterpret_cast<quintptr>(node)).arg(box.width()).arg(box.height());
}

void ThumbnailMaker::request(qv_scan_file_info* node, std::uint64_t size, QSize box, bool first) {
  const auto made = made_.constFind(key(node, box));
  if (made != made_.constEnd()) {
    emit ready(node, box, *made);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    const Request request{node, size, box};
    if (first)
      queue_.push_front(request);
    else
      queue_.push_back(request);
  }
  wake_.notify_one();
}

void ThumbnailMaker::clear() {
  made_.clear();
  std::unique_lock<std::mutex> hold(lock_);
  queue_.clear();
  ++generation_;
  // The wait gives up the lock, which the worker needs to finish its picture and lower busy_.
  idle_.wait(hold, [this] { return !busy_; });
}

int ThumbnailMaker::waiting() const {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<int>(queue_.size()) + (busy_ ? 1 : 0);
}

void ThumbnailMaker::work() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    wake_.wait(hold, [this] { return ending_ || !queue_.empty(); });
    if (ending_) return;
    const Request request = queue_.front();
    queue_.pop_front();
    const std::uint64_t generation = generation_;
    ui_partition_interface* partitions = partitions_;
    partition* source = source_;
    busy_ = true;
    hold.unlock();
    const QImage image = make(request, partitions, source);
    hold.lock();
    busy_ = false;
    // Comes before the generation test, so a waiting clear() is released even when the picture is
    // dropped.
    idle_.notify_all();
    if (generation != generation_) continue;  // cleared while it was made
    QMetaObject::invokeMethod(
        this,
        [this, request, image, generation] {
          {
            std::lock_guard<std::mutex> check(lock_);
            // Tested again because clear() may have run after the picture was posted, and the node
            // may be gone.
            if (generation != generation_) return;
          }
          made_.insert(key(request.node, request.box), image);
          emit ready(request.node, request.box, image);
        },
        Qt::QueuedConnection);
  }
}

QImage ThumbnailMaker::make(const Request& request, ui_partition_interface* partitions, partition* source) {
  if (request.size == 0 || request.size > kMaxFileSize) return {};
  bool ok = false;
  QByteArray bytes = read_found_file(partitions, source, request.node, request.size, &ok);
  if (!ok) return {};
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  const QSize full = reader.size();
  if (full.isValid() && (full.width() > request.box.width() || full.height() > request.box.height())) {
    reader.setScaledSize(full.scaled(request.box, Qt::KeepAspectRatio));
  }
  QImage image = reader.read();
  // The size above is the one before rotation. A 4000x3000 picture for a 100x80 box decodes to
  // 100x75; a quarter turn makes it 75x100, which is reduced here to 60x80.
  if (!image.isNull() && (image.width() > request.box.width() || image.height() > request.box.height())) {
    image = image.scaled(request.box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}
