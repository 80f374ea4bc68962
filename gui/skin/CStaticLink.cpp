/*
 * Shows hover through the palette and cursor, and turns a left release inside the label into a
 * call of the opener. Hover events and colour changes both go through set_hovered, so new colours
 * appear at once in the current state.
 */
#include "CStaticLink.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QMouseEvent>

CStaticLink::CStaticLink(QWidget* parent)
    : QLabel(parent), opener_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
  set_hovered(false);
}

void CStaticLink::set_colours(const QColor& normal, const QColor& hover) {
  normal_colour_ = normal;
  hover_colour_ = hover;
  set_hovered(hovered_);
}

QUrl CStaticLink::url_for(const QString& target) {
  const QFileInfo local(target);
  // A relative path is looked up in the working directory; absoluteFilePath then makes the URL
  // independent of it.
  if (!target.isEmpty() && local.exists()) return QUrl::fromLocalFile(local.absoluteFilePath());
  return QUrl::fromUserInput(target);
}

bool CStaticLink::open() {
  const QString target = effective_target().trimmed();
  if (target.isEmpty() || !opener_) return false;
  return opener_(url_for(target));
}

void CStaticLink::set_hovered(bool hovered) {
  hovered_ = hovered;
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, hovered ? hover_colour_ : normal_colour_);
  setPalette(colours);
  setCursor(hovered ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void CStaticLink::enterEvent(QEnterEvent* event) {
  set_hovered(true);
  QLabel::enterEvent(event);
}

void CStaticLink::leaveEvent(QEvent* event) {
  set_hovered(false);
  QLabel::leaveEvent(event);
}

void CStaticLink::mouseReleaseEvent(QMouseEvent* event) {
  // A release outside the label, as after dragging off it, opens nothing.
  if (event->button() == Qt::LeftButton && open_on_click_ && rect().contains(event->position().toPoint())) {
    open();
    event->accept();
    return;
  }
  QLabel::mouseReleaseEvent(event);
}
