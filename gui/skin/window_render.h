// Renders a window to a PNG file without a display (with the offscreen
// platform), so a window can be looked at from a test or a script.
#pragma once

#include <QImage>
#include <QString>

class QWidget;

namespace skin {

// The window as it would appear on screen, children included.
QImage render_window(QWidget* window);
bool render_to_png(QWidget* window, const QString& path);

}  // namespace skin
