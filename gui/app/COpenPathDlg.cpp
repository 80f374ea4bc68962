/*
 * Builds, all in the constructor, a skinned dialog that fits a report's font to a fixed text box
 * and offers three buttons: one opens the stored folder and accepts, the other two reject.
 */
#include "COpenPathDlg.h"

#include <QDesktopServices>
#include <QFontMetrics>
#include <QUrl>

#include "CImageButton.h"
#include "CMessageDlg.h"
#include "CNoFlashStatic.h"
#include "language.h"
#include "skin_font.h"

namespace {
constexpr QRect kTextBox(95, 40, 370, 72);
}  // namespace

COpenPathDlg::COpenPathDlg(const QString& text, const QString& folder, QWidget* parent)
    : CImageDialog(parent), folder_(folder) {
  setWindowTitle(QStringLiteral("Vantorel Fennick"));
  load_background(QStringLiteral("messageDlg/message.png"));
  label_ = new CNoFlashStatic(this);
  label_->setGeometry(kTextBox);
  label_->setWordWrap(true);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label_->setText(text);
  // A longer report takes a smaller font, down to 11 pixels.
  for (int pixels = 15; pixels >= 11; --pixels) {
    label_->setFont(skin::skin_font(pixels, 300));
    // Wrapping keeps to the box's width and lets the height grow, so only the height is compared:
    // a text 80 high at 15 pixels does not fit in 72 and is tried at 14. At 11 the loop ends
    // whether it fits or not.
    const QRect needed = QFontMetrics(label_->font()).boundingRect(QRect(QPoint(), kTextBox.size()), Qt::TextWordWrap, text);
    if (needed.height() <= kTextBox.height()) break;
  }
  open_ = new CImageButton(this);
  bool loaded = load_button(open_, QStringLiteral("button_open.png"), 150, 125, get_text(3028));
  connect(open_, &QAbstractButton::clicked, this, [this] {
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder_));
    accept();
  });
  auto* cancel = new CImageButton(this);
  // load_button stands before && so that this button is set up even when an earlier image failed.
  loaded = load_button(cancel, QStringLiteral("btn_Cancel.png"), 270, 125, get_text(3002)) && loaded;
  connect(cancel, &QAbstractButton::clicked, this, &COpenPathDlg::reject);
  auto* close = new CImageButton(this);
  loaded = load_button(close, QStringLiteral("messageDlg/btn_close.png"), 470, 4) && loaded;
  connect(close, &QAbstractButton::clicked, this, &COpenPathDlg::reject);
  if (!loaded) CMessageDlg::show_message(QStringLiteral("COpenPathDlg::InitBtnCtrl() fail!"), QString(), 0, this);
}

QString COpenPathDlg::text() const { return label_->text(); }
