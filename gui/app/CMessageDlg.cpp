/*
 * Builds a skinned message box, runs it modally and reduces its result to one of two answers. The
 * style bits decide the buttons, the icon and whether the box fades. A fade is one timer and an
 * opacity counter: showing the box or the mouse leaving it starts again from full opacity, the
 * mouse entering stops it, and the last step closes the box.
 */
#include "CMessageDlg.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>

#include "CImageButton.h"
#include "language.h"

namespace {

constexpr int kButtonGap = 20;  // from the centre line, and above the bottom edge
const QRect kCaptionRect(40, 7, 200, 30);

}  // namespace

QString CMessageDlg::icon_name(int style) {
  if ((style & kIcon) == 0) return QString();
  // kIconError (0x30) is the other two bits together, so masking with it picks one case: 0x38
  // gives 0x30, error. kIcon alone leaves 0 and shows no icon.
  switch (style & kIconError) {
    case kIconError: return QStringLiteral("messageDlg/message_error.png");
    case kIconDone: return QStringLiteral("messageDlg/message_finish.png");
    case kIconWarning: return QStringLiteral("messageDlg/message_marning.png");
    default: return QString();
  }
}

CMessageDlg::CMessageDlg(const QString& text, const QString& caption, int style, QWidget* parent)
    : CImageDialog(parent),
      text_(text),
      caption_(caption.isEmpty() ? QStringLiteral("Vantorel Fennick") : caption),
      style_(style) {
  setWindowTitle(caption_);
  load_background(QStringLiteral("messageDlg/message.png"));
  set_drag_band(height());  // pressed anywhere, the box is dragged
  const QString icon = icon_name(style);
  if (!icon.isEmpty()) icon_.load(image_folder() + icon);
  add_buttons();
  fade_.setInterval(kFadeIntervalMs);
  connect(&fade_, &QTimer::timeout, this, &CMessageDlg::fade_step);
}

void CMessageDlg::add_buttons() {
  auto* close = new CImageButton(this);
  if (!load_button(close, QStringLiteral("messageDlg/btn_close.png"), 0, 0)) {
    // A CMessageDlg here would build the same buttons and meet the same missing image again,
    // without end.
    QMessageBox::warning(this, windowTitle(), QStringLiteral("CMessageDlg: messageDlg/btn_close.png is missing"));
  }
  close->move(width() - close->width() - 8, 8);
  connect(close, &QAbstractButton::clicked, this, [this] { done(kCancel); });

  const bool wait = (style_ & kWaitForClick) != 0;
  // Two buttons need kWaitForClick: kYesNo alone gives a single button. With both pair bits set,
  // Yes/No wins.
  const bool two = wait && (style_ & (kOkCancel | kYesNo)) != 0;
  const bool yes_no = wait && (style_ & kYesNo) != 0;
  // A button answering `answer`; a missing image is said and the box goes on.
  auto add = [this](const QString& image, int text, int answer) {
    auto* button = new CImageButton(this);
    if (!load_button(button, image, 0, 0, get_text(text))) {
      QMessageBox::warning(this, windowTitle(), QStringLiteral("CMessageDlg: %1 is missing").arg(image));
    }
    connect(button, &QAbstractButton::clicked, this, [this, answer] { done(answer); });
    return button;
  };
  CImageButton* ok = add(
      yes_no ? QStringLiteral("messageDlg/button_yes.png") : QStringLiteral("messageDlg/message_ok.png"), 3011, kOk);
  const int y = height() - kButtonGap - ok->height();
  if (!two) {
    ok->move((width() - ok->width()) / 2, y);
    return;
  }
  CImageButton* cancel =
      add(yes_no ? QStringLiteral("messageDlg/button_no.png") : QStringLiteral("messageDlg/message_cancel.png"),
          yes_no ? 3010 : 3002, kCancel);
  ok->move(width() / 2 - kButtonGap - ok->width(), y);
  cancel->move(width() / 2 + kButtonGap, y);
}

void CMessageDlg::paint_content(QPainter& painter) {
  auto sized = [this](int pixels) {
    QFont made = font();
    made.setPixelSize(pixels);
    made.setWeight(QFont::Normal);
    return made;
  };
  painter.setFont(sized(17));
  painter.setPen(Qt::white);
  painter.drawText(kCaptionRect, Qt::AlignLeft | Qt::AlignVCenter, caption_);

  const int bottom = height() - kButtonGap - 26 - 6;
  // The bottom of a QRect is its last row, here 7 + 30 - 1 = 36, so the text starts at 42 and ends
  // just above `bottom`: rows 42 to 147 in a box 200 high.
  QRect text_area(20, kCaptionRect.bottom() + 6, width() - 40, bottom - kCaptionRect.bottom() - 6);
  if (!icon_.isNull()) {
    painter.drawPixmap(text_area.left(), text_area.center().y() - icon_.height() / 2, icon_);
    // setLeft keeps the right edge, so an icon 48 wide moves the text's left edge from 20 to 80
    // and narrows it.
    text_area.setLeft(text_area.left() + icon_.width() + 12);
  }
  painter.setFont(sized(13));
  painter.setPen(Qt::black);
  painter.drawText(text_area, Qt::AlignCenter | Qt::TextWordWrap, text_);
}

void CMessageDlg::showEvent(QShowEvent* event) {
  CImageDialog::showEvent(event);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
  restore_opacity();
  // A box that opens under the mouse does not begin to fade until the mouse leaves it.
  if ((style_ & kWaitForClick) == 0 && !underMouse()) fade_.start();
}

// From 255 in steps of 3, the 68th step gives 51 and the 69th gives 48, which closes the box, so
// an undisturbed fade lasts about 3.5 seconds.
void CMessageDlg::fade_step() {
  opacity_ -= kFadeStep;
  if (opacity_ <= kFadeEnd) {
    fade_.stop();
    done(kOk);
    return;
  }
  setWindowOpacity(opacity_ / 255.0);
}

void CMessageDlg::restore_opacity() {
  opacity_ = 255;
  setWindowOpacity(1.0);
}

void CMessageDlg::enterEvent(QEnterEvent* event) {
  CImageDialog::enterEvent(event);
  fade_.stop();
  restore_opacity();
}

void CMessageDlg::leaveEvent(QEvent* event) {
  CImageDialog::leaveEvent(event);
  // A leave event can also come while the box is being hidden; starting the timer then would call
  // done() on a closed box.
  if ((style_ & kWaitForClick) != 0 || !isVisible()) return;
  restore_opacity();
  fade_.start();
}

int CMessageDlg::show_message(const QString& text, const QString& caption, int style, QWidget* parent) {
  CMessageDlg box(text, caption, style, parent);
  const int answer = box.exec();
  // Any result but kOk counts as cancel, such as the 0 of QDialog::reject().
  return answer == kOk ? kOk : kCancel;
}
