/*
 * Draws a button by copying one frame out of a horizontal image strip and writing the caption over
 * it. Mouse events and setters only change state and call update(); paintEvent then derives the
 * frame from that state, so no frame number is stored that could go stale. The frame value serves
 * both as the position in the strip and as the index of the text colour. Without a strip the
 * button still works and paints just its text.
 */
#include "CImageButton.h"

#include "skin_font.h"

#include <QFontMetrics>
#include <QPainter>

CImageButton::CImageButton(QWidget* parent) : QAbstractButton(parent) {
  setFont(skin::skin_font(13, 400));
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover, true);
  setFocusPolicy(Qt::NoFocus);
}

bool CImageButton::load_image(const QString& path) {
  QPixmap strip;
  // The strip is read into a local first, so a failed load keeps the old image and size. Under 4
  // pixels the integer division in frame_rect would give a frame of width 0.
  if (!strip.load(path) || strip.width() < 4) return false;
  strip_ = strip;
  const QRect frame = frame_rect(strip_.width(), strip_.height(), kNormal);
  setFixedSize(frame.size());
  update();
  return true;
}

void CImageButton::set_font_type(int type) {
  switch (type) {
    case 2: setFont(skin::skin_font(15, 500)); break;
    case 3: setFont(skin::skin_font(16, 600)); break;
    // Type 1 and any unknown number end here, with the same font the constructor sets.
    default: setFont(skin::skin_font(13, 400)); break;
  }
  update();
}

void CImageButton::set_colour_style(int style) {
  colour_style_ = style;
  update();
}

void CImageButton::set_alignment(Align align) {
  align_ = align;
  update();
}

// The order of the tests is the priority: disabled wins over everything, and a press counts only
// together with hover.
CImageButton::Frame CImageButton::frame_for(bool enabled, bool pressed, bool hovered) {
  if (!enabled) return kDisabled;
  if (pressed && hovered) return kPressed;
  if (hovered) return kHover;
  return kNormal;
}

QRect CImageButton::frame_rect(int strip_width, int strip_height, Frame frame) {
  // The division rounds down: a strip 322 wide gives frames of 80 at x = 0, 80, 160 and 240, and
  // the last 2 columns are not drawn.
  const int width = strip_width / 4;
  return QRect(width * static_cast<int>(frame), 0, width, strip_height);
}

// The entries must stay in the order of Frame, because paintEvent indexes the array with the
// frame.
std::array<QColor, 4> CImageButton::text_colours(int style) {
  switch (style) {
    case 1: return {QColor(35, 127, 85), QColor(48, 166, 98), QColor(117, 77, 19), QColor(145, 191, 170)};
    case 2: return {QColor(125, 101, 66), QColor(168, 139, 94), QColor(116, 135, 37), QColor(187, 132, 64)};
    case 3: return {QColor(27, 99, 64), QColor(52, 170, 113), QColor(117, 77, 19), QColor(141, 177, 159)};
    case 4: return {QColor(121, 98, 65), QColor(167, 136, 91), QColor(106, 125, 28), QColor(188, 176, 160)};
    default: return {QColor(Qt::white), QColor(Qt::white), QColor(Qt::white), QColor(Qt::white)};
  }
}

CImageButton::Frame CImageButton::current_frame() const {
  // A button held down reads as pressed only while the pointer is still on it.
  // A checked button (the current display mode) keeps its pressed frame.
  if (isEnabled() && isChecked()) return kPressed;
  return frame_for(isEnabled(), isDown(), hovered_ || (isDown() && underMouse()));
}

QSize CImageButton::sizeHint() const {
  if (strip_.isNull()) return QAbstractButton::sizeHint();
  return frame_rect(strip_.width(), strip_.height(), kNormal).size();
}

void CImageButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const Frame frame = current_frame();
  if (!strip_.isNull()) {
    const QRect source = frame_rect(strip_.width(), strip_.height(), frame);
    painter.drawPixmap(QRect(QPoint(0, 0), source.size()), strip_, source);
  }
  if (text().isEmpty()) return;
  // Keeps the caption 2 pixels off both sides, so a face 80 wide leaves 76 for text.
  const QRect area = rect().adjusted(2, 0, -2, 0);
  painter.setFont(fitted_font(area.width()));
  painter.setPen(text_colours(colour_style_)[frame]);
  Qt::Alignment horizontal = Qt::AlignHCenter;
  if (align_ == kAlignLeft) horizontal = Qt::AlignLeft;
  if (align_ == kAlignRight) horizontal = Qt::AlignRight;
  painter.drawText(area, horizontal | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

QFont CImageButton::fitted_font(int width) const {
  // A caption longer than the face (a longer language) is drawn smaller
  // rather than cut.
  QFont fitted = font();
  const int smallest = 8;
  // Shrinks by one pixel per turn and stops at 8 even if the text is still too wide. A font sized
  // in points reports pixelSize() as -1, so it passes through unchanged.
  while (fitted.pixelSize() > smallest && QFontMetrics(fitted).horizontalAdvance(text()) > width) {
    fitted.setPixelSize(fitted.pixelSize() - 1);
  }
  return fitted;
}

void CImageButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void CImageButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}
