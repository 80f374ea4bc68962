/*
 * Saves the scan result of the current partition to a .res file. The export proposes a name from
 * the drive label and the time, asks for a path and hands it to save_result(), which completes the
 * extension, has the partition interface write the file and reports the outcome. The partition,
 * the label and the flag set after a save come from the shared GuiState.
 */
#include "scan_state_files.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

#include "CMessageDlg.h"
#include "gui_state.h"
#include "language.h"
#include "operations.h"
#include "text_format.h"

namespace scan_state_files {

QString proposed_name(const QString& drive_label, const QDateTime& now) {
  QString label = drive_label == QStringLiteral("?") ? QStringLiteral("UnKown") : drive_label;
  // Separators and control characters would split or spoil the file name, so "a/b" becomes "a_b".
  for (QChar& c : label) {
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20) c = QLatin1Char('_');
  }
  const QDate date = now.date();
  const QTime time = now.time();
  const QString drive = format_text(QStringLiteral("Drive %s_"), {label});
  const QString day = format_text(QStringLiteral("%2d-%2d-%4d"), {date.month(), date.day(), date.year()});
  const QString clock = format_text(QStringLiteral("%2d_%2d_%2d"), {time.hour(), time.minute(), time.second()});
  return format_text(QStringLiteral("%s%s at %s.res"), {drive, day, clock});
}

// The comparison is exact: "scan" becomes "scan.res" and "scan.RES" becomes "scan.RES.res". A dot
// in a folder name does no harm, since the text after it then includes the rest of the path and
// does not match.
QString with_res_extension(const QString& path) {
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  if (dot >= 0 && path.mid(dot) == QStringLiteral(".res")) return path;
  return path + QStringLiteral(".res");
}

bool save_result(const QString& path, QWidget* parent) {
  GuiState& state = GuiState::instance();
  ui_partition_interface* partitions = state.partition_iface;
  bool saved = false;
  // Without an interface or a partition nothing is written, and the user gets the same failure
  // message as for a failed save.
  if (partitions != nullptr && state.current_partition != nullptr) {
    const QByteArray native = QFile::encodeName(with_res_extension(path));
    saved = partitions->qv_save_file_info(native.constData(), partitions->par_info_of(state.current_partition)) == 1;
  }
  CMessageDlg::show_message(get_text(saved ? 2048 : 2094), QString(), 0, parent);
  // Leaving the result asks nothing more after a save was tried.
  state.imported = 1;
  return saved;
}

bool export_scan_state(QWidget* parent) {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  const QString proposed =
      QDir(folder).filePath(proposed_name(GuiState::instance().drive_label, QDateTime::currentDateTime()));
  const QString path =
      QFileDialog::getSaveFileName(parent, QString(), proposed, QStringLiteral("Recovery State file(*.res)"));
  // Cancelling returns before save_result(), so no message appears and the imported flag stays as
  // it was.
  if (path.isEmpty()) return false;
  return save_result(path, parent);
}

}  // namespace scan_state_files
