/*
 * Builds the About box entirely in its constructor: three values fill the slots of a translated
 * text, which is placed above a link to the main window's home page address.
 */
#include "CAboutDlg.h"

#include <QLabel>

#include "CStaticLink.h"

#include "CFennickDlg.h"
#include "dialog_parts.h"
#include "language.h"

namespace {
constexpr const char* kProduct = "Vantorel Fennick";
constexpr const char* kVersion = "5.5.0.0";
constexpr const char* kBuildDate = "03-21-2017";
}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : CImageDialog(parent) {
  setWindowTitle(get_text(2004));
  load_background(QStringLiteral("bg_about.png"));
  add_close_and_ok(this, 440, 7, QStringLiteral("btn_OK.png"), 210, 400);
  // Text 2006 is "%s %s Build Date %s".
  QString format = get_text(2006);
  // A translation without exactly three slots is replaced, because the loop below needs one for
  // each value; a missing one would make indexOf return -1.
  if (format.count(QStringLiteral("%s")) != 3) format = QStringLiteral("%s %s Build Date %s");
  version_text_ = format;
  for (const char* value : {kProduct, kVersion, kBuildDate}) {
    // Each pass fills the first slot still left, so the array order decides which value goes
    // where.
    version_text_.replace(version_text_.indexOf(QStringLiteral("%s")), 2, QString::fromLatin1(value));
  }
  place_label(this, version_text_, 40, 330, 15, 400, width() - 80)->setAlignment(Qt::AlignCenter);
  const QString site = CFennickDlg::home_page();
  place_link(this, site, site, 40, 360, width() - 80)->setAlignment(Qt::AlignCenter);
}
