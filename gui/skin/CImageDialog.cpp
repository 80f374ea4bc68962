/*
 * Gives the skin's windows and pages their background, buttons, corner shape and mouse dragging.
 * The background image sets the size, and each resize rebuilds the corner mask. Painting runs from
 * colour to image to the paint_content hook, so a derived class draws on top without overriding
 * paintEvent. Dragging applies just to top-level windows and spans the press, move and release
 * handlers through dragging_ and drag_offset_.
 */
#include "CImageDialog.h"

#include "CImageButton.h"
#include "program_folder.h"
#include "skin_font.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QWindow>

CImageDialog::CImageDialog(QWidget* parent, Kind kind) : QDialog(parent) {
  // Frameless: the skin draws the window's own title band and buttons.
  setWindowFlags(kind == kChildPage ? Qt::Widget
                                    : (Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint));
  // Tells Qt not to clear the widget before painting, so paintEvent has to cover the whole
  // rectangle itself.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
  image_folder_ = skin::image_folder();
  setFont(skin::skin_font(13, 400));
}

void CImageDialog::set_image_folder(const QString& folder) {
  // Names are appended to the folder directly, so the stored value must end in a slash.
  image_folder_ = folder.endsWith('/') ? folder : folder + '/';
}

bool CImageDialog::load_background(const QString& name) {
  QPixmap image;
  if (!image.load(image_folder_ + name)) return false;
  background_ = image;
  resize(image.size());
  update();
  return true;
}

void CImageDialog::set_background_colour(const QColor& colour) {
  background_colour_ = colour;
  update();
}

bool CImageDialog::load_button(CImageButton* button, const QString& name, int x, int y, const QString& text) {
  if (button == nullptr) return false;
  // Qt hides a widget when its parent changes, so a button taken over by a dialog already on
  // screen needs a show().
  if (button->parentWidget() != this) button->setParent(this);
  const bool loaded = button->load_image(image_folder_ + name);
  button->move(x, y);
  button->setText(text);
  // Position, text and registration are applied even when the image failed to load; the result
  // reports the image alone.
  register_button(button);
  return loaded;
}

void CImageDialog::register_button(CImageButton* button) {
  for (const auto& known : buttons_) {
    if (known == button) return;
  }
  // The list holds QPointers and does not own the buttons. A destroyed button leaves a null entry
  // behind, so users of buttons() must check for null.
  buttons_.emplace_back(button);
}

void CImageDialog::set_round_corners(int size) {
  corner_size_ = size;
  update_corner_mask();
}

void CImageDialog::apply_font(QWidget* control, int pixel_height, int weight, bool underline) const {
  if (control == nullptr) return;
  QFont made = font();
  made.setPixelSize(pixel_height);
  // Clamps the weight to 100..900, so 950 becomes 900.
  made.setWeight(QFont::Weight(qBound(100, weight, 900)));
  made.setUnderline(underline);
  control->setFont(made);
}

void CImageDialog::paint_content(QPainter&) {}

void CImageDialog::paintEvent(QPaintEvent*) {
  // Qt paints the window into one back buffer and shows it in one step, so
  // the background, the image and the dialog's own drawing never flicker.
  QPainter painter(this);
  painter.fillRect(rect(), background_colour_);
  if (!background_.isNull()) painter.drawPixmap(0, 0, background_);
  paint_content(painter);
}

void CImageDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  update_corner_mask();
}

void CImageDialog::update_corner_mask() {
  if (corner_size_ <= 0) {
    clearMask();
    return;
  }
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), corner_size_, corner_size_);
  // A mask either shows or hides a pixel, so the corners have no smoothed edge. It is built from
  // the current rect(), which is why resizeEvent has to call this again.
  setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void CImageDialog::mousePressEvent(QMouseEvent* event) {
  const bool in_band = event->position().y() >= 0 && event->position().y() < drag_band_;
  if (isWindow() && event->button() == Qt::LeftButton && in_band) {
    // The window system moves the window when it can; otherwise follow the
    // pointer ourselves.
    if (windowHandle() != nullptr && windowHandle()->startSystemMove()) return;
    dragging_ = true;
    // Distance from the window's corner to the pointer. With the window at (100, 50) and a press
    // at (140, 60) it is (40, 10); moving to (200, 90) then puts the window at (160, 80).
    drag_offset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    return;
  }
  QDialog::mousePressEvent(event);
}

void CImageDialog::mouseMoveEvent(QMouseEvent* event) {
  // Checking the button as well stops the window from following the pointer if the release never
  // arrived here.
  if (dragging_ && (event->buttons() & Qt::LeftButton)) {
    move(event->globalPosition().toPoint() - drag_offset_);
    return;
  }
  QDialog::mouseMoveEvent(event);
}

void CImageDialog::mouseReleaseEvent(QMouseEvent* event) {
  dragging_ = false;
  QDialog::mouseReleaseEvent(event);
}

void CImageDialog::keyPressEvent(QKeyEvent* event) {
  // A page inside another window does not close on Escape; its window decides.
  if (event->key() == Qt::Key_Escape && !isWindow() && parentWidget() != nullptr) {
    // QDialog would reject the page on Escape and so hide it. The key goes to the parent as a new
    // event instead, and nested pages pass it on in the same way.
    QKeyEvent forwarded(event->type(), event->key(), event->modifiers(), event->text());
    QCoreApplication::sendEvent(parentWidget(), &forwarded);
    return;
  }
  QDialog::keyPressEvent(event);
}
