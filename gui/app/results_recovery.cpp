// The results page's preview and recovery: the preview of one file, a
// recovery run of the ticked files into "<chosen folder> at hh_mm_ss", a
// single file saved from the preview, and the report at the end of a run.
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTime>

#include "CFennickDlg.h"
#include "CFilePreviewDlg.h"
#include "CMessageDlg.h"
#include "COpenPathDlg.h"
#include "CProgressDlg.h"
#include "CScanFileDlg.h"
#include "CSetRecoverPath.h"
#include "ResultBrowser.h"
#include "disk_listing.h"
#include "found_node.h"
#include "gui_state.h"
#include "language.h"
#include "operations.h"
#include "preview_rules.h"
#include "text_format.h"

namespace {

// Failures named in the closing message itself; the full list goes to the file.
constexpr int kFailuresShown = 3;
const QString kFailureListName = QStringLiteral("Not recovered.txt");

int warning_style() { return CMessageDlg::kWaitForClick | CMessageDlg::kIcon | CMessageDlg::kIconWarning; }

// Writes the failures into a new file of the run folder; never replaces one.
bool write_failure_list(const QString& folder, const QStringList& failures) {
  QFile list(QDir(folder).filePath(kFailureListName));
  // NewOnly makes the open fail when the file exists, which is how an earlier list is kept.
  if (!list.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Text)) return false;
  // The flush pushes out buffered text, so an error that shows only on the real write also gives
  // false.
  return list.write((failures.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) >= 0 && list.flush();
}

}  // namespace

// For 9:05:07 and the folder "Out" this gives "Out at  9_ 5_ 7".
QString CScanFileDlg::run_folder_name(const QString& chosen, const QTime& time) {
  // The hour, minute and second are padded with blanks, not zeros.
  return QStringLiteral("%1 at %2_%3_%4")
      .arg(chosen)
      .arg(time.hour(), 2)
      .arg(time.minute(), 2)
      .arg(time.second(), 2);
}

// Does nothing while a recovery runs. The size is checked before the dialog is built, so an empty
// or too large file gets its own message and is never loaded. Leaving the dialog with its recover
// button goes on to recover_single().
void CScanFileDlg::preview(qv_scan_file_info* node) {
  if (node == nullptr || files_ == nullptr || recovery_->running()) return;
  const quint64 size = files_->qv_get_scan_info_size(node);
  if (size == 0 || size > preview::kMaxPreviewSize) {
    CMessageDlg::show_message(get_text(size == 0 ? 2059 : 2060), QString(), warning_style(), this);
    return;
  }
  const QString name = node_name(files_, node);
  CFilePreviewDlg dialog(name, main_window_);
  if (!dialog.load(partitions_, GuiState::instance().current_partition, node, size)) {
    CMessageDlg::show_message(get_text(2061), QString(), warning_style(), this);
    return;
  }
  // An optional hook that gets the loaded dialog just before it opens.
  if (preview_shown_) preview_shown_(&dialog);
  if (dialog.exec() == CFilePreviewDlg::kRecover) recover_single(node, name);
}

// Judges the target against the disk and the start of the partition that was scanned, the same two
// values the folder dialog in recover() is given.
bool CScanFileDlg::folder_refused(const QString& folder) {
  partition* source = GuiState::instance().current_partition;
  return CSetRecoverPath::refused(folder, disk_path_holding(partitions_, source), partitions_->start(source), this);
}

// Goes from the ticked items to a chosen folder, then to a new run folder inside the same parent,
// and only then starts. Each step that fails or is cancelled returns before anything is recovered.
void CScanFileDlg::recover() {
  std::vector<RecoveryItem> items = browser_->recovery_items();
  if (items.empty()) {
    CMessageDlg::show_message(get_text(2041), QString(), warning_style(), this);
    return;
  }
  partition* source = GuiState::instance().current_partition;
  CSetRecoverPath dialog(disk_path_holding(partitions_, source), partitions_->start(source), main_window_);
  // When set, the hook takes the place of the modal dialog; it works on the same object, so
  // dialog.path() is read the same way afterwards. False from it counts as cancelling.
  if (choose_folder_) {
    if (!choose_folder_(&dialog)) return;
  } else if (dialog.exec() != QDialog::Accepted) {
    return;
  }
  const QString folder = run_folder_name(dialog.path(), QTime::currentTime());
  if (!QDir().mkpath(folder)) {
    CMessageDlg::show_message(get_text(2042), QString(), warning_style(), this);
    return;
  }
  // Checked once more where it now is.
  if (folder_refused(folder)) return;
  start_recovery(folder, std::move(items));
}

// Saves straight into the chosen folder, without a run folder of its own. An empty answer means
// the user cancelled.
void CScanFileDlg::recover_single(qv_scan_file_info* node, const QString& name) {
  const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
  const QString suffix = QFileInfo(name).suffix();
  // For "photo.jpg" the first entry reads "Fennick Files (*.jpg)".
  const QString filter = QStringLiteral("Fennick Files (*.%1);;All Files (*)").arg(suffix);
  QString chosen = save_single_ ? save_single_(name)
                                : QFileDialog::getSaveFileName(main_window_, QString(), QDir(home).filePath(name),
                                                               filter, nullptr, QFileDialog::DontConfirmOverwrite);
  if (chosen.isEmpty()) return;
  const QFileInfo target(chosen);
  // The save dialog lets the user go anywhere, so its folder has to pass the check before the run
  // starts.
  if (folder_refused(target.absolutePath())) return;
  // A file of that name is kept: the recovered one takes a free name.
  start_recovery(target.absolutePath(), {RecoveryItem{node, {}, target.fileName()}});
}

// Shared by both kinds of recovery. The root is kept because recovery_ended() needs it for the
// failure list and the closing dialog. The window is made and connected before the run starts, so
// no progress notice is missed.
void CScanFileDlg::start_recovery(const QString& folder, std::vector<RecoveryItem> items) {
  recovery_root_ = folder;
  progress_window_ = new CProgressDlg(recovery_, main_window_);
  progress_window_->setWindowModality(Qt::ApplicationModal);
  connect(recovery_, &RecoveryRun::progress, progress_window_, &CProgressDlg::set_progress);
  // Picks up a report that recovery_ended() put off; an answer given while the run is still going
  // finds no waiting report and does nothing.
  connect(progress_window_, &CProgressDlg::question_answered, this, [this] {
    if (!report_waits_) return;
    report_waits_ = false;
    recovery_ended(last_report_);
  });
  progress_window_->show();
  recovery_->start(partitions_, GuiState::instance().current_partition, files_, folder, std::move(items));
  update_buttons();
}

void CScanFileDlg::recovery_ended(const RecoveryReport& report) {
  // Copied first because a report that has to wait is handed in again later from this member.
  last_report_ = report;
  // A run that ended while the Stop question is open is reported once it
  // is answered.
  if (progress_window_ == nullptr) return;  // a run without a window (tests) is only recorded
  if (progress_window_->asking()) {
    report_waits_ = true;
    return;
  }
  progress_window_->hide();
  // This can run inside the window's own question_answered signal, so the window is deleted later
  // from the event loop and not while it is still emitting.
  progress_window_->deleteLater();
  progress_window_ = nullptr;
  update_buttons();
  QString text;
  // The order decides the text: a complete run first, then one cut short, then one that saved
  // nothing, then a partial one. If a run was both stopped and out of space, the stop is what gets
  // reported.
  if (report.complete()) {
    text = get_text(2046);
  } else if (report.stopped || report.disk_full) {
    text = format_text(get_text(report.stopped ? 2411 : 2412), {report.recovered, report.total});
  } else if (report.recovered == 0) {
    text = get_text(2045);
  } else {
    text = format_text(get_text(2410), {report.recovered, report.total});
  }
  if (report.failed() > 0) {
    const QStringList shown = report.failures.mid(0, kFailuresShown);
    text += QStringLiteral("\n") + shown.join(QLatin1Char('\n'));
    // With 5 failures, three are listed and text 2413 is given the remaining 2.
    if (report.failed() > kFailuresShown) {
      text += QStringLiteral("\n") + format_text(get_text(2413), {report.failed() - kFailuresShown});
    }
    // The message mentions the list only if it was really written; a list already in that folder
    // leaves the line out.
    if (write_failure_list(recovery_root_, report.failures)) {
      text += QStringLiteral("\n") + format_text(get_text(2414), {kFailureListName});
    }
    for (const QString& failure : report.failures) qWarning("could not recover %s", qPrintable(failure));
  }
  // With nothing recovered there is no folder worth opening, so a plain message ends the run. A
  // stop by the user gets the warning icon, other causes the error icon.
  if (report.recovered == 0 && report.total > 0) {
    const int icon = report.stopped ? CMessageDlg::kIconWarning : CMessageDlg::kIconError;
    CMessageDlg::show_message(text, QString(), CMessageDlg::kWaitForClick | CMessageDlg::kIcon | icon, this);
    return;
  }
  COpenPathDlg done(text, recovery_root_, main_window_);
  if (end_shown_) end_shown_(&done);
  done.exec();
}
