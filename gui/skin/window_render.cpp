/*
 * Grabs a widget into an image and can save it as PNG.
 */
#include "window_render.h"

#include <QLayout>
#include <QWidget>

namespace skin {

QImage render_window(QWidget* window) {
  if (window == nullptr) return {};
  window->ensurePolished();
  // A window not yet shown may have a layout pending; settle the children's geometry before the
  // grab.
  if (window->layout() != nullptr) window->layout()->activate();
  return window->grab().toImage();
}

bool render_to_png(QWidget* window, const QString& path) {
  const QImage image = render_window(window);
  return !image.isNull() && image.save(path, "PNG");
}

}  // namespace skin
