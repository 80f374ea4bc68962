/*
 * Shows a modal box with an animation and one line of text while its owner is busy. The purpose
 * given to the constructor selects the text, whose font is shrunk until it fits. The animation
 * runs only between showEvent and hideEvent. Escape and the window system's close request are
 * swallowed, so the owner decides when the box goes away.
 */
#include "CWaitDlg.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMovie>

#include "CNoFlashStatic.h"
#include "language.h"

namespace {

enum Text { kSearchingText = 2090, kReadingInfoText = 2091 };

// Below the title band (0..38) the box is 81 pixels high: the animation at
// the left and the text beside it share its middle line.
constexpr int kContentTop = 39;
constexpr int kAnimationX = 24;
constexpr int kAnimationSize = 32;
constexpr int kTextX = 70;
constexpr int kTextRightMargin = 14;
constexpr int kTextPixels = 13;
constexpr int kSmallestPixels = 10;

}  // namespace

CWaitDlg::CWaitDlg(int purpose, QWidget* parent) : CImageDialog(parent) {
  setWindowTitle(QStringLiteral("Vantorel Fennick"));
  setModal(true);
  load_background(QStringLiteral("bg_wait.png"));
  // Centre of the area below the title band. For a picture 120 pixels high this is 39 + 81 / 2 =
  // 79, so a 32-pixel animation starts at y = 63.
  const int middle = kContentTop + (height() - kContentTop) / 2;

  animation_ = new QLabel(this);
  movie_ = new QMovie(image_folder() + QStringLiteral("loading.gif"), QByteArray(), this);
  animation_->setMovie(movie_);
  // Loads the first frame so that its size can be read before the movie starts. If the file cannot
  // be read the pixmap is null, and the default size is used.
  movie_->jumpToFrame(0);
  const QSize icon =
      movie_->currentPixmap().isNull() ? QSize(kAnimationSize, kAnimationSize) : movie_->currentPixmap().size();
  animation_->setGeometry(kAnimationX, middle - icon.height() / 2, icon.width(), icon.height());

  text_ = new CNoFlashStatic(this);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  text_->setText(get_text(purpose == kReadingInfo ? kReadingInfoText : kSearchingText));
  text_->setGeometry(kTextX, middle - kAnimationSize / 2, width() - kTextX - kTextRightMargin, kAnimationSize);
  // Must come after the text and the geometry are set, because it measures one against the other.
  fit_text_font();
}

void CWaitDlg::fit_text_font() {
  // One line: a longer text (or language) takes a smaller font.
  int pixels = kTextPixels;
  // Tries 13, 12, 11 and then 10 pixels. The last size is accepted even when the text is still too
  // wide, which ends the loop.
  for (;; --pixels) {
    apply_font(text_, pixels, 400);
    if (pixels == kSmallestPixels || QFontMetrics(text_->font()).horizontalAdvance(text_->text()) <= text_->width()) {
      break;
    }
  }
}

// Centres the box over its parent at each showing. The parent's corner is mapped to screen
// coordinates because a dialog is a window of its own and move() expects them. Without a parent
// the position is left alone.
void CWaitDlg::showEvent(QShowEvent* event) {
  CImageDialog::showEvent(event);
  if (QWidget* over = parentWidget()) {
    const QRect area(over->mapToGlobal(QPoint(0, 0)), over->size());
    move(area.center() - rect().center());
  }
  movie_->start();
}

void CWaitDlg::hideEvent(QHideEvent* event) {
  movie_->stop();
  CImageDialog::hideEvent(event);
}

// QDialog would treat Escape as a rejection and hide the box while the work is still going on.
void CWaitDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  CImageDialog::keyPressEvent(event);
}

void CWaitDlg::closeEvent(QCloseEvent* event) {
  // The window system's close button or shortcut; the owner's close() passes.
  if (event->spontaneous()) {
    event->ignore();
    return;
  }
  CImageDialog::closeEvent(event);
}
