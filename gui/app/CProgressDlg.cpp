/*
 * Shows a recovery run's percentage and current file, and lets the user stop it. set_progress
 * feeds the bar and the file line, a timer moves the dots of the waiting text once a second, and
 * the stop button leads to ask_to_stop. That holds the run, asks, and then stops it or lets it go
 * on.
 */
#include "CProgressDlg.h"

#include "CImageButton.h"
#include "CMessageDlg.h"
#include "CNoFlashStatic.h"
#include "CPNGSlider.h"
#include "language.h"
#include "recovery_run.h"
#include "skin_font.h"

namespace {
const QColor kTextColour(37, 109, 74);
}  // namespace

CProgressDlg::CProgressDlg(RecoveryRun* run, QWidget* parent) : CImageDialog(parent), run_(run) {
  setWindowTitle(QStringLiteral("Vantorel Fennick"));
  load_background(QStringLiteral("bg_recovery.png"));
  auto label = [this](int x, int y, int width) {
    auto* text = new CNoFlashStatic(this);
    text->setGeometry(x, y, width, 17);
    text->setFont(skin::skin_font(13, 400));
    text->setStyleSheet(QStringLiteral("color: rgb(%1, %2, %3)")
                            .arg(kTextColour.red())
                            .arg(kTextColour.green())
                            .arg(kTextColour.blue()));
    return text;
  };
  file_ = label(53, 60, 490);
  waiting_ = label(53, 110, 200);
  bar_ = new CPNGSlider(this);
  bar_->load_track(image_folder() + QStringLiteral("trake_slider.png"));
  bar_->load_fill(image_folder() + QStringLiteral("trake_slider2.png"));
  bar_->set_range(0, 100);
  bar_->set_show_percent(true);
  bar_->move(50, 85);
  stop_ = new CImageButton(this);
  if (!load_button(stop_, QStringLiteral("btn_stop.png"), 270, 120, get_text(3020))) {
    CMessageDlg::show_message(QStringLiteral("CProgress::InitBtnCtrl"), QString(), 0, this);
  }
  connect(stop_, &QAbstractButton::clicked, this, &CProgressDlg::ask_to_stop);
  connect(&dots_, &QTimer::timeout, this, &CProgressDlg::next_dots);
  dots_.start(1000);
  // Called once by hand, so the text is there before the first timeout a second later.
  next_dots();
  set_progress(0, QString());
  // Only Yes counts as consent: the question's close button answers kCancel, and the run goes on.
  ask_ = [owner = parentWidget()] {
    const int style = CMessageDlg::kWaitForClick | CMessageDlg::kYesNo | CMessageDlg::kIcon | CMessageDlg::kIconWarning;
    return CMessageDlg::show_message(get_text(2047), QString(), style, owner) == CMessageDlg::kOk;
  };
}

void CProgressDlg::set_progress(int percent, const QString& name) {
  bar_->set_position(qBound(0, percent, 100));
  file_->setText(fontMetrics().elidedText(get_text(2043) + name, Qt::ElideMiddle, file_->width()));
}

int CProgressDlg::percent() const { return bar_->position(); }
QString CProgressDlg::file_text() const { return file_->text(); }

void CProgressDlg::ask_to_stop() {
  // The run holds before its next piece while the question is open; one
  // that ended just before waits for the answer to be reported.
  asking_ = true;
  run_->hold(true);
  const bool stop = ask_();
  // Lifted on either answer and before stop(), so the run is not left held.
  run_->hold(false);
  asking_ = false;
  if (stop) run_->stop();  // the end of the run follows as it always does
  // Sent for both answers, and after asking_ is cleared, so a receiver finds the question closed.
  emit question_answered();
}

void CProgressDlg::next_dots() {
  // Cycles through 1, 2 and 3 dots: after three, 3 % 3 + 1 is 1 again.
  dot_count_ = dot_count_ % 3 + 1;
  waiting_->setText(get_text(2033) + QStringLiteral(" ") + QString(dot_count_, QLatin1Char('.')));
}
