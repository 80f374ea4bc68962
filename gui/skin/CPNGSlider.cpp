/*
 * Paints a progress bar in three layers: track, cropped fill and optional percentage text. Setters
 * store their value and request a repaint; the fill width is worked out afresh in each paintEvent,
 * so range, position and images may be set in any order.
 */
#include "CPNGSlider.h"

#include "skin_font.h"

#include <QPainter>

namespace {

// The rectangle (245, 0)-(285, 20).
const QRect kPercentRect(245, 0, 40, 20);

}  // namespace

CPNGSlider::CPNGSlider(QWidget* parent) : QWidget(parent) {}

bool CPNGSlider::load_track(const QString& path) {
  track_ = QPixmap(path);
  // A failed load drops the old track but leaves the widget's size alone.
  if (!track_.isNull()) setFixedSize(track_.size());
  update();
  return !track_.isNull();
}

bool CPNGSlider::load_fill(const QString& path) {
  fill_ = QPixmap(path);
  update();
  return !fill_.isNull();
}

void CPNGSlider::set_range(int minimum, int maximum) {
  minimum_ = minimum;
  maximum_ = maximum;
  update();
}

void CPNGSlider::set_position(int position) {
  // Stored unclamped; fill_width limits the drawn part.
  position_ = position;
  update();
}

void CPNGSlider::set_show_percent(bool show) {
  show_percent_ = show;
  update();
}

void CPNGSlider::set_text_colour(const QColor& colour) {
  text_colour_ = colour;
  update();
}

int CPNGSlider::fill_width(int position, int maximum, int image_width) {
  if (position <= 0 || image_width <= 0) return 0;
  if (position > maximum) return image_width;  // also covers maximum ≤ 0
  // Here 0 < position ≤ maximum, so the divisor is at least 1. Position 45 of 100 with an image
  // 270 wide gives 12150 / 100 = 121, rounded down. The long long keeps the product from
  // overflowing int.
  return static_cast<int>(static_cast<long long>(position) * image_width / maximum);
}

QSize CPNGSlider::sizeHint() const { return track_.isNull() ? QSize(290, 20) : track_.size(); }

void CPNGSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!track_.isNull()) painter.drawPixmap(0, 0, track_);
  const int width = fill_width(position_, maximum_, fill_.width());
  if (width > 0) painter.drawPixmap(QPoint(0, 0), fill_, QRect(0, 0, width, fill_.height()));
  if (show_percent_) {
    painter.setFont(skin::skin_font(15, 400));
    painter.setPen(text_colour_);
    painter.drawText(kPercentRect, Qt::AlignCenter, QString::asprintf("%d%%", position_));
  }
}
