#include "CScanStepDlg.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMovie>
#include <algorithm>

#include "CImageButton.h"
#include "CMessageDlg.h"
#include "CNoFlashStatic.h"
#include "CPNGSlider.h"
#include "CSaveMsgDlg.h"
#include "CStaticLink.h"
#include "gui_state.h"
#include "language.h"
#include "window_message.h"

namespace {

enum Text {
  kSearch = 2062,
  kScanningFound = 2063,
  kRemainingZero = 2064,
  kCompleted = 2065,
  kContinueText = 3003,
  kPauseText = 3013,
  kStopText = 3020,
};

constexpr int kTickMs = 1000;
constexpr int kIconX = 20;
constexpr int kButtonY = 24;
constexpr int kPauseX = 615;
constexpr int kStopX = 685;
const QRect kExportLink(280, 35, 150, 14);
const QRect kSearchBox(790, 27, 145, 18);
const QColor kExportColour(0, 138, 155);
const QColor kExportHoverColour(206, 225, 220);
// Places of the labels in the two views.
const QRect kScanningStatus(85, 10, 95, 13);
const QRect kScanningCount(180, 10, 120, 13);
const QRect kRemaining(85, 48, 200, 13);
const QRect kFinishedStatus(80, 15, 100, 13);
const QRect kFinishedCount(80, 35, 200, 13);
constexpr int kLabelGap = 4;

// Puts a label on its spot. A text wider than the spot widens it to the
// right, a font taller than the spot makes it taller downwards (the places
// above are the bar's), so nothing of the text is cut.
void place(QLabel* label, const QRect& spot) {
  const QFontMetrics metrics(label->font());
  const int width = std::max(spot.width(), metrics.horizontalAdvance(label->text()) + 2);
  const int height = std::max(spot.height(), metrics.height());
  label->setGeometry(spot.x(), spot.y(), width, height);
}

using ControlCall = void (*)(scan_control*);
void run(scan_control* control, ControlCall scan_control::*call) {
  if (control != nullptr && control->*call != nullptr) (control->*call)(control);
}

}  // namespace

CScanStepDlg::CScanStepDlg(QWidget* parent) : CImageDialog(parent, kChildPage) {
  load_background(QStringLiteral("bg_scan_step.png"));
  move(0, 0);
  timer_.setInterval(kTickMs);
  connect(&timer_, &QTimer::timeout, this, &CScanStepDlg::tick);
  build_controls();
  register_language_window(this);
}

CScanStepDlg::~CScanStepDlg() { unregister_language_window(this); }

bool CScanStepDlg::add_button(CImageButton*& button, const QString& image, int text, int x) {
  button = new CImageButton(this);
  return load_button(button, image, x, kButtonY, get_text(text));
}

void CScanStepDlg::build_controls() {
  // The animation and the completed picture share the left end, centred
  // in the panel's height.
  animation_ = new QLabel(this);
  movie_ = new QMovie(image_folder() + QStringLiteral("Search_icon.gif"), QByteArray(), this);
  animation_->setMovie(movie_);
  movie_->jumpToFrame(0);
  const QSize icon = movie_->currentPixmap().isNull() ? QSize(56, 56) : movie_->currentPixmap().size();
  animation_->setGeometry(kIconX, (height() - icon.height()) / 2, icon.width(), icon.height());
  animation_->hide();
  completed_ = new QLabel(this);
  const QPixmap done(image_folder() + QStringLiteral("completed_logo.png"));
  completed_->setPixmap(done);
  const QSize done_size = done.isNull() ? icon : done.size();
  completed_->setGeometry(kIconX, (height() - done_size.height()) / 2, done_size.width(), done_size.height());
  completed_->hide();

  status_ = new CNoFlashStatic(this);
  apply_font(status_, 13, 400);
  count_ = new CNoFlashStatic(this);
  apply_font(count_, 13, 400);
  remaining_ = new CNoFlashStatic(this);
  apply_font(remaining_, 13, 400);
  remaining_->hide();

  bar_ = new CPNGSlider(this);
  bar_->load_track(image_folder() + QStringLiteral("trake_slider.png"));
  bar_->load_fill(image_folder() + QStringLiteral("trake_slider2.png"));
  bar_->set_range(0, 100);
  bar_->set_show_percent(true);
  bar_->move(80, 28);
  bar_->hide();

  bool loaded = add_button(pause_, QStringLiteral("btn_Pause.png"), kPauseText, kPauseX);
  loaded = add_button(continue_, QStringLiteral("btn_Continue.png"), kContinueText, kPauseX) && loaded;
  loaded = add_button(stop_, QStringLiteral("btn_stop.png"), kStopText, kStopX) && loaded;
  pause_->hide();
  continue_->hide();
  stop_->hide();
  connect(pause_, &QAbstractButton::clicked, this, &CScanStepDlg::pause);
  connect(continue_, &QAbstractButton::clicked, this, &CScanStepDlg::resume);
  connect(stop_, &QAbstractButton::clicked, this, [this] {
    const int answer = stop_procedure();
    emit stop_answered(answer);
  });
  if (!loaded) CMessageDlg::show_message(QStringLiteral("CFennickProjectDlg::InitButton()fail"));

  // The link hands the export to the results page instead of opening a target.
  export_link_ = new CStaticLink(this);
  export_link_->setText(QStringLiteral("Export Scan Status"));
  export_link_->set_open_on_click(false);
  export_link_->set_colours(kExportColour, kExportHoverColour);
  apply_font(export_link_, 13, 400, true);
  export_link_->setGeometry(kExportLink);
  export_link_->installEventFilter(this);
  export_link_->hide();

  // The search box sits in the field the background draws.
  search_ = new QLineEdit(this);
  search_->setFrame(false);
  search_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
  apply_font(search_, 13, 400);
  search_->setGeometry(kSearchBox);
  search_->setText(get_text(kSearch));
  search_->installEventFilter(this);
  connect(search_, &QLineEdit::returnPressed, this, [this] { emit search_requested(search_->text()); });
}

void CScanStepDlg::scanning_view() {
  finished_ = false;
  clock_ = {};
  shown_percent_ = 1;
  bar_->set_position(1);
  file_count_ = 0;
  total_size_ = 0;
  timer_.start();

  bar_->show();
  stop_->show();
  pause_->show();
  continue_->hide();
  completed_->hide();
  animation_->show();
  movie_->start();
  export_link_->hide();

  status_->setText(get_text(kScanningFound));
  place(status_, kScanningStatus);
  show_count();
  remaining_->setText(get_text(kRemainingZero));
  place(remaining_, kRemaining);
  remaining_->show();
}

void CScanStepDlg::finished_view() {
  finished_ = true;
  timer_.stop();
  bar_->hide();
  continue_->hide();
  stop_->hide();
  pause_->hide();
  remaining_->hide();
  movie_->stop();
  animation_->hide();
  completed_->show();

  status_->setText(get_text(kCompleted));
  place(status_, kFinishedStatus);
  show_count();
  export_link_->setVisible(GuiState::instance().imported != 1);
}

void CScanStepDlg::show_count() {
  if (finished_) {
    count_->setText(scan_progress::summary_text(file_count_, total_size_));
    place(count_, kFinishedCount);
    // A long summary pushes the link to its right rather than under it.
    const int link_x = std::max(kExportLink.x(), count_->geometry().right() + 1 + kLabelGap * 2);
    export_link_->move(link_x, kExportLink.y());
  } else {
    count_->setText(QStringLiteral("%1 Files").arg(file_count_));
    // The count follows "Found:", however long that text is in the language.
    QRect spot = kScanningCount;
    spot.moveLeft(std::max(spot.x(), status_->geometry().right() + 1 + kLabelGap));
    place(count_, spot);
  }
}

void CScanStepDlg::show_remaining() {
  remaining_->setText(remaining_text());
  place(remaining_, kRemaining);
}

QString CScanStepDlg::remaining_text() const { return scan_progress::remaining_text(clock_); }

void CScanStepDlg::show_progress(int percent) {
  const scan_progress::BarStep step = scan_progress::bar_step(percent, shown_percent_);
  bar_->set_position(step.bar);
  shown_percent_ = step.shown;
}

void CScanStepDlg::count_file() {
  ++file_count_;
  show_count();
}

void CScanStepDlg::add_size(quint64 bytes) {
  const quint64 counted = scan_progress::counted_size(bytes);
  // The total stops at the largest count rather than wrapping to a small one.
  total_size_ = total_size_ > UINT64_MAX - counted ? UINT64_MAX : total_size_ + counted;
}

void CScanStepDlg::tick() {
  scan_progress::tick(clock_, shown_percent_);
  show_remaining();
}

void CScanStepDlg::pause() {
  run(control_, &scan_control::qv_set_scan_pause);
  continue_->show();
  pause_->hide();
  if (movie_->state() == QMovie::Running) movie_->setPaused(true);
}

void CScanStepDlg::resume() {
  run(control_, &scan_control::qv_set_scan_paly);
  pause_->show();
  continue_->hide();
  if (movie_->state() == QMovie::Paused) {
    movie_->setPaused(false);
  } else {
    movie_->start();
  }
}

int CScanStepDlg::ask(int mode) {
  if (asker_) return asker_(mode);
  CSaveMsgDlg question(mode, window());
  return question.exec();
}

int CScanStepDlg::stop_procedure() {
  timer_.stop();
  GuiState& state = GuiState::instance();
  int mode = CSaveMsgDlg::kStopPressed;
  if (state.close_pending != 0) {
    mode = CSaveMsgDlg::kClosing;
    state.close_pending = 0;
  }
  if (control_ == nullptr) return 0;
  pause();
  const int answer = ask(mode);
  // control_ is read again from here on: a table destroyed while the
  // question was open has been set to null by whoever destroyed it.
  switch (answer) {
    case CSaveMsgDlg::kStop:
      state.user_stopped = 1;
      run(control_, &scan_control::qv_set_scan_paly);
      run(control_, &scan_control::qv_set_scan_stop);
      break;
    case CSaveMsgDlg::kNo:
      run(control_, &scan_control::qv_set_scan_paly);
      run(control_, &scan_control::qv_set_scan_stop);
      break;
    case CSaveMsgDlg::kSave:
      // Paused, for the caller to save what was found so far.
      state.user_stopped = 1;
      break;
    default:
      // Cancel, the close button, or no answer at all: the scan goes on.
      // One that ended while the question was open only gets its pause
      // released; its finished view stays.
      if (finished_) {
        run(control_, &scan_control::qv_set_scan_paly);
      } else {
        resume();
        timer_.start();
      }
      break;
  }
  return answer;
}

void CScanStepDlg::fetch_texts() {
  pause_->setText(get_text(kPauseText));
  continue_->setText(get_text(kContinueText));
  stop_->setText(get_text(kStopText));
  if (!search_->hasFocus()) search_->setText(get_text(kSearch));
  if (finished_) {
    status_->setText(get_text(kCompleted));
    place(status_, kFinishedStatus);
  } else {
    status_->setText(get_text(kScanningFound));
    place(status_, kScanningStatus);
    // Before the first tick the label still shows the zero time.
    if (clock_.elapsed == 0) {
      remaining_->setText(get_text(kRemainingZero));
      place(remaining_, kRemaining);
    } else {
      show_remaining();
    }
  }
  show_count();
}

bool CScanStepDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == search_) {
    // The box shows "Search" while it has no focus and is empty to type in.
    if (event->type() == QEvent::FocusIn) search_->clear();
    if (event->type() == QEvent::FocusOut) search_->setText(get_text(kSearch));
  } else if (watched == export_link_ && event->type() == QEvent::MouseButtonRelease) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton && export_link_->rect().contains(mouse->position().toPoint())) {
      emit export_requested();
      return true;
    }
  }
  return CImageDialog::eventFilter(watched, event);
}

void CScanStepDlg::customEvent(QEvent* event) {
  if (skin::WindowMessage::message_of(event) == skin::kLanguageChanged) {
    fetch_texts();
    return;
  }
  CImageDialog::customEvent(event);
}
