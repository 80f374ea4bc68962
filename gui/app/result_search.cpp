#include "result_search.h"

#include <QMetaObject>
#include <chrono>
#include <limits>
#include <system_error>

#include "namefilter.h"

namespace {

const char16_t* utf16_of(const QString& text) { return reinterpret_cast<const char16_t*>(text.utf16()); }

// How long stop() waits between two stop requests to the filter.
constexpr std::chrono::milliseconds kStopRetry{5};

}  // namespace

// The filter's callback: runs on the worker and hands each match over.
class ResultSearch::Receiver final : public IFilterCallback {
 public:
  explicit Receiver(ResultSearch& owner) : owner_(owner) {}
  bool OnFilterItem(const char16_t*, uintptr_t value) override { return owner_.take_match(value); }
  void OnFilterEnd() override {}

 private:
  ResultSearch& owner_;
};

ResultSearch::ResultSearch(QObject* parent)
    : QObject(parent), filter_(CreateFilterObj(FILTER_STRATEGY_SUNDAY)), receiver_(std::make_unique<Receiver>(*this)) {
  if (filter_ != nullptr) filter_->SetCallback(receiver_.get());
  batch_timer_.setSingleShot(true);
  connect(&batch_timer_, &QTimer::timeout, this, &ResultSearch::deliver);
}

ResultSearch::~ResultSearch() {
  // The worker is joined before the object goes, so nothing is posted to
  // it afterwards; what was posted before is dropped with it.
  stop();
  FreeFilterObj(filter_);
}

void ResultSearch::add(const QString& name, std::uintptr_t value) {
  if (filter_ == nullptr) return;
  const QString lower = name.toLower();
  filter_->AddItem(utf16_of(lower), value);
}

void ResultSearch::clear() {
  stop();
  if (filter_ != nullptr) filter_->ClearItems();
}

bool ResultSearch::start(const QString& text) {
  if (text.isEmpty() || filter_ == nullptr) return false;
  stop();
  const QString pattern = text.toLower();
  filter_->SetPattern(utf16_of(pattern));
  std::uint64_t search = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    search = ++search_id_;
    accepting_ = true;
    worker_done_ = false;
    match_count_ = 0;
  }
  try {
    worker_ = std::thread([this, search] {
      filter_->Filter();
      std::size_t count = 0;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        worker_done_ = true;
        count = match_count_;
      }
      worker_ended_.notify_all();
      // Posted after every delivery of the search, so it runs after them.
      QMetaObject::invokeMethod(
          this, [this, search, count] { finish(search, count); }, Qt::QueuedConnection);
    });
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> hold(mutex_);
    accepting_ = false;
    worker_done_ = true;
    return false;
  }
  running_ = true;
  return true;
}

void ResultSearch::stop() {
  {
    std::unique_lock<std::mutex> hold(mutex_);
    // A new id makes every delivery and end already posted stale.
    ++search_id_;
    accepting_ = false;
    // The stop signal of the library is taken back by a search that has
    // only just begun, so it is repeated until the walk has ended. A search
    // with matches left ends at the next one anyway (it is not accepting).
    while (!worker_done_) {
      hold.unlock();
      filter_->StopFilter();
      hold.lock();
      worker_ended_.wait_for(hold, kStopRetry, [this] { return worker_done_; });
    }
    pending_.clear();
    delivery_posted_ = false;
  }
  if (worker_.joinable()) worker_.join();
  batch_timer_.stop();
  running_ = false;
}

bool ResultSearch::take_match(std::uintptr_t value) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!accepting_) return false;
  pending_.push_back(value);
  ++match_count_;
  post_delivery_locked();
  return true;
}

void ResultSearch::post_delivery_locked() {
  if (delivery_posted_) return;
  delivery_posted_ = true;
  const std::uint64_t search = search_id_;
  QMetaObject::invokeMethod(
      this, [this, search] { schedule_delivery(search); }, Qt::QueuedConnection);
}

void ResultSearch::schedule_delivery(std::uint64_t search) {
  if (search != search_id_) return;
  const qint64 waited = since_delivery_.isValid() ? since_delivery_.elapsed() : kBatchIntervalMs;
  if (waited >= kBatchIntervalMs) {
    deliver();
  } else if (!batch_timer_.isActive()) {
    batch_timer_.start(static_cast<int>(kBatchIntervalMs - waited));
  }
}

void ResultSearch::deliver() {
  std::vector<std::uintptr_t> values;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    values.swap(pending_);
    delivery_posted_ = false;
  }
  since_delivery_.start();
  if (!values.empty()) emit matches_found(values);
}

void ResultSearch::finish(std::uint64_t search, std::size_t match_count) {
  if (search != search_id_) return;
  // The worker has posted its last event; it only has to return.
  if (worker_.joinable()) worker_.join();
  batch_timer_.stop();
  deliver();
  // A receiver of the last matches may have stopped or restarted the search.
  if (search != search_id_) return;
  running_ = false;
  constexpr std::size_t kMost = static_cast<std::size_t>(std::numeric_limits<int>::max());
  emit finished(static_cast<int>(match_count < kMost ? match_count : kMost));
}
