/*
 * Lays out the fault dialog in its constructor, as three lines of text with a link to the log file
 * beside the second.
 */
#include "CErrorDlg.h"

#include <QDir>
#include <QLabel>

#include "CStaticLink.h"
#include "dialog_parts.h"
#include "language.h"

// The current folder is read at each call, while the link keeps the path from construction.
QString CErrorDlg::log_path() { return QDir::current().absoluteFilePath(QStringLiteral("qv_log_file.log")); }

CErrorDlg::CErrorDlg(QWidget* parent) : CImageDialog(parent) {
  setWindowTitle(QStringLiteral("Vantorel Fennick"));
  load_background(QStringLiteral("bg_saveMSG.png"));
  add_close_and_ok(this, 470, 5, QStringLiteral("btn_OK.png"), 220, 135);
  place_label(this, get_text(3301), 120, 50, 13, 400);
  // Kept because its width places the link: a label 180 wide puts it at x 300.
  QLabel* second = place_label(this, get_text(3302), 120, 70, 13, 400);
  place_label(this, get_text(3303), 120, 90, 13, 400);
  log_link_ = place_link(this, QStringLiteral("qv_log_file.log"), log_path(), second->width() + 120, 70, 200);
}
