#include "CSaveMsgDlg.h"

#include <QFontMetrics>

#include "CImageButton.h"
#include "CMessageDlg.h"
#include "CNoFlashStatic.h"
#include "language.h"

namespace {

constexpr int kButtonY = 125;
constexpr int kCloseX = 470;
constexpr int kCloseY = 5;
constexpr int kMessagePixels = 15;
constexpr int kMessageWeight = 300;
// A long text first takes the room up to the title band, then a smaller font.
constexpr int kHighestMessageTop = 46;
constexpr int kSmallestPixels = 11;
constexpr int kGapAboveButtons = 3;

enum Text { kSaveText = 3017, kStopText = 3020, kNoText = 3010, kCancelText = 3002, kYesText = 3024 };

struct ModeLayout {
  int text;
  QRect label;
  int save_x;  // < 0: no Save button
  int middle;  // the answer of the middle button, 0 for none
  int middle_x;
  int cancel_x;
};

const ModeLayout kLayouts[] = {
    {2028, QRect(80, 70, 375, 60), 260, CSaveMsgDlg::kNo, 330, 400},   // closing during a scan
    {2027, QRect(80, 80, 400, 60), -1, CSaveMsgDlg::kStop, 330, 400},  // Stop pressed
    {2029, QRect(80, 70, 375, 60), 340, 0, 0, 410},                    // leaving the results
};

}  // namespace

CSaveMsgDlg::CSaveMsgDlg(int mode, QWidget* parent) : CImageDialog(parent) {
  setWindowTitle(QStringLiteral("Vantorel Fennick"));
  load_background(QStringLiteral("bg_saveMSG.png"));

  message_ = new CNoFlashStatic(this);
  message_->setWordWrap(true);
  message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  bool loaded = true;
  auto add = [this, &loaded](const QString& image, int text, int answer) {
    auto* button = new CImageButton(this);
    loaded = load_button(button, image, 0, kButtonY, text != 0 ? get_text(text) : QString()) && loaded;
    connect(button, &QAbstractButton::clicked, this, [this, answer] { done(answer); });
    return button;
  };
  close_ = add(QStringLiteral("button_close.png"), 0, kClosed);
  close_->move(kCloseX, kCloseY);
  save_ = add(QStringLiteral("btn_Save.png"), kSaveText, kSave);
  stop_ = add(QStringLiteral("btn_stop.png"), kStopText, kStop);
  no_ = add(QStringLiteral("btn_no.png"), kNoText, kNo);
  cancel_ = add(QStringLiteral("btn_Cancel.png"), kCancelText, kCancel);
  // Yes answers nothing in the modes of this dialog; it is kept hidden.
  yes_ = add(QStringLiteral("btn_Yes.png"), kYesText, 0);
  yes_->hide();
  if (!loaded) CMessageDlg::show_message(QStringLiteral("CSaveMsgDlg::InitButton()fail"), QString(), 0, this);

  set_mode(mode);
}

void CSaveMsgDlg::set_mode(int mode) {
  if (mode < kClosing || mode > kLeavingResults) mode = kStopPressed;
  mode_ = mode;
  const ModeLayout& layout = kLayouts[mode];
  message_->setText(get_text(layout.text));
  message_->setGeometry(layout.label);
  fit_message_font();

  save_->setVisible(layout.save_x >= 0);
  if (layout.save_x >= 0) save_->move(layout.save_x, kButtonY);
  stop_->setVisible(layout.middle == kStop);
  no_->setVisible(layout.middle == kNo);
  if (layout.middle == kStop) stop_->move(layout.middle_x, kButtonY);
  if (layout.middle == kNo) no_->move(layout.middle_x, kButtonY);
  cancel_->move(layout.cancel_x, kButtonY);
}

void CSaveMsgDlg::fit_message_font() {
  // The text must end above the buttons. It keeps its place and font when it
  // fits; a longer one (more lines after wrapping, or a longer language)
  // moves up towards the title band, then takes a smaller font.
  const QRect given = message_->geometry();
  const QString text = message_->text();
  auto needed_height = [&](int pixels) {
    apply_font(message_, pixels, kMessageWeight);
    const QFontMetrics metrics(message_->font());
    return metrics.boundingRect(QRect(0, 0, given.width(), 10000), Qt::TextWordWrap, text).height();
  };
  const int bottom = kButtonY - kGapAboveButtons;
  int pixels = kMessagePixels;
  int needed = needed_height(pixels);
  while (needed > bottom - kHighestMessageTop && pixels > kSmallestPixels) needed = needed_height(--pixels);
  const int top = qBound(kHighestMessageTop, bottom - needed, given.y());
  message_->setGeometry(given.x(), top, given.width(), bottom - top);
}

void CSaveMsgDlg::reject() { done(kClosed); }
