/*
 * Asks for the folder that is to receive recovered files and closes with success only when that
 * folder passes the check. The text box is the source of truth: Browse writes into it, and
 * accept_path reads it back, makes it absolute and has refused examine it. The last browsed folder
 * is kept for the whole process, so the next dialog proposes it. The check itself is static and
 * needs no open dialog.
 */
#include "CSetRecoverPath.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>

#include "CImageButton.h"
#include "CMessageDlg.h"
#include "dialog_parts.h"
#include "language.h"
#include "output_folder.h"
#include "skin_font.h"
#include "text_format.h"

CSetRecoverPath::CSetRecoverPath(const QString& device, quint64 start, QWidget* parent)
    : CImageDialog(parent), device_(device), start_(start) {
  setWindowTitle(QStringLiteral("Vantorel Fennick"));
  load_background(QStringLiteral("bg_path.png"));
  place_label(this, QStringLiteral("path:"), 30, 61, 13, 400, 40);
  box_ = new QLineEdit(default_folder(), this);
  box_->setGeometry(70, 58, 304, 22);
  box_->setFont(skin::skin_font(13, 400));
  auto* browse_button = new CImageButton(this);
  bool loaded = load_button(browse_button, QStringLiteral("button_browse.png"), 384, 58, get_text(3025));
  connect(browse_button, &QAbstractButton::clicked, this, &CSetRecoverPath::browse);
  QLabel* note = place_label(this, QStringLiteral("Note:"), 40, 100, 13, 500);
  note->setStyleSheet(QStringLiteral("color: rgb(255, 156, 83)"));
  QLabel* warning = place_label(
      this, QStringLiteral("Please DO NOT save file to the partition where your original file located."), 45, 116, 13,
      400, 420);
  warning->setWordWrap(true);
  warning->setFixedHeight(32);
  ok_ = new CImageButton(this);
  // load_button stands before the && so that it runs even after an earlier picture failed. Every
  // button is thus set up, and one message at the end reports any failure.
  loaded = load_button(ok_, QStringLiteral("btn_Save.png"), 160, 150, get_text(3011)) && loaded;
  connect(ok_, &QAbstractButton::clicked, this, &CSetRecoverPath::accept);
  auto* cancel = new CImageButton(this);
  loaded = load_button(cancel, QStringLiteral("btn_Cancel.png"), 250, 150, get_text(3002)) && loaded;
  connect(cancel, &QAbstractButton::clicked, this, &CSetRecoverPath::reject);
  auto* close = new CImageButton(this);
  loaded = load_button(close, QStringLiteral("button_close.png"), 470, 3) && loaded;
  connect(close, &QAbstractButton::clicked, this, &CSetRecoverPath::reject);
  if (!loaded) CMessageDlg::show_message(QStringLiteral("CSetRecover::InitBtn(),Fail"), QString(), 0, this);
}

// One string shared by all dialogs of the process and returned by reference, so that browse can
// replace it. The working folder is read at the first call; a later change of it does not alter
// the proposal. A typed path is not stored here.
QString& CSetRecoverPath::default_folder() {
  static QString folder = QDir::current().filePath(QStringLiteral("RecoverFiles"));
  return folder;
}

// Recovered files go into a fixed subfolder of the chosen folder, not among the files already
// there. Cancelling shows a warning and leaves the box and the default as they were.
void CSetRecoverPath::browse() {
  const QString chosen = QFileDialog::getExistingDirectory(this, get_text(2038), box_->text());
  if (chosen.isEmpty()) {
    CMessageDlg::show_message(get_text(2039), QString(), CMessageDlg::kIcon | CMessageDlg::kIconWarning, this);
    return;
  }
  default_folder() = QDir(chosen).filePath(QStringLiteral("VantorelFennick"));
  box_->setText(default_folder());
  path_ = default_folder();
}

// On false the reason has been shown and path_ keeps its earlier value.
bool CSetRecoverPath::accept_path() {
  const QString typed = box_->text().trimmed();
  const int warning = CMessageDlg::kWaitForClick | CMessageDlg::kIcon | CMessageDlg::kIconWarning;
  if (typed.isEmpty()) {
    CMessageDlg::show_message(get_text(2039), QString(), warning, this);
    return false;
  }
  // A relative entry is taken from the working folder, and dot segments are removed:
  // "out/../files" typed in /home/u becomes /home/u/files. The check and path_ therefore use the
  // same absolute path.
  const QString folder = QDir::cleanPath(QDir::current().absoluteFilePath(typed));
  if (refused(folder, device_, start_, this)) return false;
  path_ = folder;
  return true;
}

// Returns true for a folder that must not be used, the opposite sense of accept_path. The names
// are converted to the file system's 8-bit encoding, as the check takes byte strings.
bool CSetRecoverPath::refused(const QString& folder, const QString& device, quint64 start, QWidget* parent) {
  const common::OutputFolderCheck check = common::check_output_folder(
      QFile::encodeName(folder).toStdString(), QFile::encodeName(device).toStdString(), start);
  if (check.verdict == common::OutputFolder::kUsable) return false;
  // A folder on the source partition gets its own fixed text; every other refusal is filled in
  // with the reason the check gave.
  const QString text = check.verdict == common::OutputFolder::kOnSource
                           ? get_text(2040)
                           : format_text(get_text(2409), {QString::fromLocal8Bit(check.reason)});
  CMessageDlg::show_message(text, QString(),
                            CMessageDlg::kWaitForClick | CMessageDlg::kIcon | CMessageDlg::kIconWarning, parent);
  return true;
}

// Overrides the slot that OK is connected to, so a refused folder leaves the dialog open for
// another try.
void CSetRecoverPath::accept() {
  if (accept_path()) CImageDialog::accept();
}
