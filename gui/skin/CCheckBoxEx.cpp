/*
 * Paints the image of the current state, centred in height, with the text beside it. Qt's clicked
 * signal leads to toggle_and_notify(), which changes the state before it sends the message, so the
 * parent already finds the new state in the box. set_state() called from code repaints but sends
 * no message.
 */
#include "CCheckBoxEx.h"

#include "window_message.h"

#include <QPainter>
#include <algorithm>

CCheckBoxEx::CCheckBoxEx(QWidget* parent) : QAbstractButton(parent) {
  connect(this, &QAbstractButton::clicked, this, &CCheckBoxEx::toggle_and_notify);
}

bool CCheckBoxEx::load_images(const QString& unticked, const QString& ticked, const QString& third) {
  images_ = {QPixmap(unticked), QPixmap(ticked), QPixmap(third)};
  updateGeometry();
  update();
  return !images_[0].isNull() && !images_[1].isNull() && !images_[2].isNull();
}

void CCheckBoxEx::set_state(int state) {
  // state_ is used as an index into images_, so a value outside 0 to 2 is ignored and the old
  // state stays.
  if (state < kUnticked || state > kThird) return;
  state_ = state;
  update();
}

void CCheckBoxEx::set_text_colour(const QColor& colour) {
  text_colour_ = colour;
  update();
}

QSize CCheckBoxEx::sizeHint() const {
  const QPixmap& image = images_[static_cast<size_t>(state_)];
  const QSize label = fontMetrics().size(Qt::TextSingleLine, text());
  return {image.width() + kTextGap + label.width(), std::max(image.height(), label.height())};
}

void CCheckBoxEx::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QPixmap& image = images_[static_cast<size_t>(state_)];
  if (!image.isNull()) painter.drawPixmap(0, (height() - image.height()) / 2, image);
  painter.setPen(text_colour_);
  // An image that failed to load has width 0, so the text then starts at 4.
  const int text_left = image.width() + kTextGap;
  painter.drawText(QRect(text_left, 0, width() - text_left, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

void CCheckBoxEx::toggle_and_notify() {
  // The third state counts as not ticked: a click ticks it.
  set_state(state_ == kTicked ? kUnticked : kTicked);
  skin::send_message(parentWidget(), skin::kCheckBoxClicked, state_, reinterpret_cast<std::intptr_t>(this));
}
