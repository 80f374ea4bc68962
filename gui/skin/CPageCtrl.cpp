/*
 * Turns a child page into a selectable tab that reports to its owner by posted messages carrying
 * its index. The image names must be set before set_active, which loads one of them and thereby
 * resizes the tab.
 */
#include "CPageCtrl.h"

#include "CImageButton.h"
#include "window_message.h"

#include <QMouseEvent>

CPageCtrl::CPageCtrl(QWidget* parent) : CImageDialog(parent, kChildPage), close_button_(new CImageButton(this)) {
  load_button(close_button_, "btn_Search_Close.png", width() - kCloseRightInset, kCloseTop);
  connect(close_button_, &QAbstractButton::clicked, this, &CPageCtrl::post_closed);
}

void CPageCtrl::set_images(const QString& active, const QString& inactive) {
  active_image_ = active;
  inactive_image_ = inactive;
}

bool CPageCtrl::set_active(bool active) {
  // The state changes even if the load fails; the earlier image and size then remain.
  active_ = active;
  const bool loaded = load_background(active ? active_image_ : inactive_image_);
  place_close_button();  // a hidden window gets its resize event only when shown
  return loaded;
}

// The QPointer becomes null when the owner is destroyed, and messages then go to the parent.
QObject* CPageCtrl::owner() const { return owner_ != nullptr ? owner_.data() : parent(); }

void CPageCtrl::mousePressEvent(QMouseEvent* event) {
  // A left press on the close button is consumed there, so closing does not also select the tab.
  if (event->button() == Qt::LeftButton) skin::post_message(owner(), skin::kPageSelected, index_);
  CImageDialog::mousePressEvent(event);
}

void CPageCtrl::resizeEvent(QResizeEvent* event) {
  CImageDialog::resizeEvent(event);
  place_close_button();
}

// With a width of 120 the button's left edge is at 105.
void CPageCtrl::place_close_button() { close_button_->move(width() - kCloseRightInset, kCloseTop); }

void CPageCtrl::post_closed() { skin::post_message(owner(), skin::kPageClosed, index_, 1); }
