// Pieces the GUI's small dialogs share: the link colours and a label placed
// at a spot in a given font.
#pragma once

#include <QColor>
#include <QString>

class CImageDialog;
class CStaticLink;
class QLabel;

inline const QColor kLinkColour(0, 138, 155);
inline const QColor kLinkHoverColour(255, 255, 255);

// A label at (x, y) as wide as its text (or `width` when given).
QLabel* place_label(CImageDialog* dialog, const QString& text, int x, int y, int pixel_height, int weight,
                    int width = 0);
// A link at (x, y), width × 14, opening `target` when clicked.
CStaticLink* place_link(CImageDialog* dialog, const QString& text, const QString& target, int x, int y, int width);
// The close button at (x, y) and the OK button at (ok_x, ok_y) with text 3011;
// both end the dialog.
void add_close_and_ok(CImageDialog* dialog, int x, int y, const QString& ok_image, int ok_x, int ok_y);
