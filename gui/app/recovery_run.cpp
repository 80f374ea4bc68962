/*
 * Copies a list of found files into a folder on a worker thread and hands one report back to the
 * thread that owns the object. start() fills the members and launches run(), which passes the
 * items one by one to copy_item() and collects the outcomes. hold() and stop() steer the worker
 * through held_ and stopping_, which should_stop() checks between files and wherever
 * write_new_file calls it. The report stays with the worker until a queued call delivers it.
 */
#include "recovery_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>
#include <memory>

#include "file_io.h"
#include "found_file.h"
#include "new_file.h"
#include "operations.h"
#include "output_names.h"

namespace {

constexpr unsigned kMaxNameTries = 10000;  // "name (2)" ... before a file is given up

QString shown_path(const RecoveryItem& item) {
  QStringList parts;
  for (const QString& folder : item.folders) parts << RecoveryRun::safe_component(folder);
  parts << RecoveryRun::safe_component(item.name);
  return parts.join(QLatin1Char('/'));
}

}  // namespace

RecoveryRun::RecoveryRun(QObject* parent) : QObject(parent) { qRegisterMetaType<RecoveryReport>(); }

RecoveryRun::~RecoveryRun() { stop(); }

QString RecoveryRun::safe_component(const QString& name) {
  return QString::fromStdString(common::path_component(name.toStdString()));
}

void RecoveryRun::start(ui_partition_interface* partitions, partition* source, ui_file_interface* files,
                        const QString& folder, std::vector<RecoveryItem> items) {
  // Ends and joins an earlier run first: the worker reads the members below without a lock, and
  // assigning to a joinable std::thread terminates the program.
  stop();
  partitions_ = partitions;
  source_ = source;
  files_ = files;
  folder_ = folder;
  stopping_ = false;
  ended_ = false;
  held_ = false;
  worker_ = std::thread([this, items = std::move(items)]() mutable { run(std::move(items)); });
}

void RecoveryRun::hold(bool held) {
  {
    std::lock_guard<std::mutex> lock(hold_lock_);
    held_ = held;
  }
  hold_changed_.notify_all();
}

void RecoveryRun::stop() {
  stopping_ = true;
  // Releases a held worker, which would otherwise wait forever and block the join. stopping_ is
  // set before, so the woken worker ends instead of copying another piece.
  hold(false);
  if (worker_.joinable()) worker_.join();
}

bool RecoveryRun::should_stop() {
  std::unique_lock<std::mutex> lock(hold_lock_);
  // Sleeps while held; a stop overrides the hold.
  hold_changed_.wait(lock, [this] { return !held_ || stopping_; });
  return stopping_;
}

void RecoveryRun::run(std::vector<RecoveryItem> items) {
  RecoveryReport report;
  report.total = static_cast<int>(items.size());
  common::Fd top(open(QFile::encodeName(folder_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Kept as text at once because later calls overwrite errno; each item reached is then reported
  // with this reason.
  const QString top_problem = top.get() < 0 ? QString::fromLocal8Bit(strerror(errno)) : QString();
  size_t i = 0;
  for (; i < items.size(); ++i) {
    if (should_stop()) {
      report.stopped = true;
      break;
    }
    // The percentage counts files begun, not bytes: three items give 0, 33 and 66, never 100.
    emit progress(static_cast<int>(i * 100 / items.size()), items[i].name);
    if (top.get() < 0) {
      report.failures << shown_path(items[i]) + QStringLiteral(": ") + top_problem;
      continue;
    }
    copy_item(items[i], top.get(), report);
    // i stays at the unfinished file: a stop at i = 4 of 10 items leaves 6 not attempted.
    if (report.stopped || report.disk_full) break;
  }
  // The file being written when the run ended counts with those after it.
  report.not_attempted = static_cast<int>(items.size() - i);
  // The files are only safe once the disk holds them: a write-back error of
  // a full or failing disk shows here.
  if (top.get() >= 0 && syncfs(top.get()) != 0) {
    report.failures << QStringLiteral("%1: %2").arg(folder_, QString::fromLocal8Bit(strerror(errno)));
  }
  ended_ = true;
  QMetaObject::invokeMethod(
      this,
      [this, report] {
        // stop() may have joined the worker already, hence the test.
        if (worker_.joinable()) worker_.join();
        emit finished(report);
      },
      Qt::QueuedConnection);
}

void RecoveryRun::copy_item(const RecoveryItem& item, int top, RecoveryReport& report) {
  const QString path = shown_path(item);
  std::vector<std::unique_ptr<common::Fd>> chain;
  int folder = top;
  for (const QString& name : item.folders) {
    // Each folder is opened relative to its parent's descriptor; chain keeps the descriptors alive
    // while folder borrows the last one.
    chain.push_back(std::make_unique<common::Fd>(common::open_subfolder(folder, common::path_component(name.toStdString()))));
    folder = chain.back()->get();
    if (folder < 0) {
      report.failures << path + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno));
      return;
    }
  }
  const std::string base = common::path_component(item.name.toStdString());
  const uint64_t size = files_->qv_get_scan_info_size(item.node);
  auto buffer = std::make_unique<uint8_t[]>(common::FoundFile::kChunk);
  for (unsigned n = 1; n <= kMaxNameTries; ++n) {
    const std::string name = common::numbered_name(base, n);
    struct stat existing;
    // A symbolic link counts as taken even when its target is missing, since it is not followed.
    if (fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) continue;  // taken: the next name
    common::FoundFile source(partitions_, source_, item.node);
    // An empty file needs no readable source.
    if (size > 0 && !source.is_open()) {
      report.failures << path + QStringLiteral(": it cannot be opened on the source");
      return;
    }
    const common::NewFileResult result = common::write_new_file(
        folder, name, size,
        [&source](uint8_t* bytes, uint32_t want) { return source.read_next(bytes, want); },
        [this] { return should_stop(); }, buffer.get(), common::FoundFile::kChunk);
    switch (result.outcome) {
      case common::NewFile::kWritten:
        ++report.recovered;
        if (n > 1) ++report.renamed;
        return;
      case common::NewFile::kNameTaken: continue;  // made by someone else meanwhile
      case common::NewFile::kStopped: report.stopped = true; return;
      case common::NewFile::kDiskFull: report.disk_full = true; return;
      // Leaves only the switch; the failure is reported below and no further name is tried.
      case common::NewFile::kFailed: break;
    }
    QString problem = path + QStringLiteral(": ") + QString::fromStdString(result.problem);
    if (!result.partial_kept.empty()) {
      problem += QStringLiteral(" (the part read is kept as %1)").arg(QString::fromStdString(result.partial_kept));
    }
    report.failures << problem;
    return;
  }
  report.failures << path + QStringLiteral(": no free name for it in its folder");
}
