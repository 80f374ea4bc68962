// Frames of the two animations: a magnifier circling over a file while a
// scan runs, and a ring of dots for the wait box.
#include <QPainterPath>
#include <cmath>

#include "art.h"

namespace art {

namespace {

// Draws six lines of mock text. The widths are fractions of the space between the side margins,
// which gives a ragged right edge. On the 40-unit sheet the last line lies at 9 + 5 * 5.5 = 36.5,
// still inside.
void sheet_lines(QPainter& p, const QRectF& sheet, const QColor& ink, qreal pen) {
  p.setPen(round_pen(ink, pen));
  const qreal left = sheet.left() + 6, right = sheet.right() - 6;
  const qreal widths[] = {1.0, 0.75, 0.9, 0.6, 0.85, 0.7};
  for (int row = 0; row < 6; ++row) {
    const qreal y = sheet.top() + 9 + row * 5.5;
    p.drawLine(QPointF(left, y), QPointF(left + (right - left) * widths[row], y));
  }
}

}  // namespace

void search_animation(QPainter& p, const QSize& size, int index, int count) {
  // All coordinates below are in a design space 56 units wide; a 112-pixel image gives a unit of
  // 2. The height is scaled by the same factor.
  const qreal unit = size.width() / 56.0;
  p.scale(unit, unit);
  const QRectF sheet(12, 6, 28, 40);
  p.setPen(QPen(QColor(150, 182, 167), 1.2));
  p.setBrush(Qt::white);
  p.drawRoundedRect(sheet, 3, 3);
  sheet_lines(p, sheet, QColor(196, 214, 206), 1.6);

  // Frame `count` would equal frame 0, so the loop closes without a jump. With 4 frames, index 1
  // is a quarter turn and puts the lens at (26, 30).
  const qreal turn = 2 * M_PI * index / count;
  const QPointF lens(26 + 7 * std::cos(turn), 24 + 6 * std::sin(turn));
  const qreal radius = 9.5;
  // Inside the lens the sheet shows enlarged and in green: "found".
  QPainterPath glass;
  glass.addEllipse(lens, radius, radius);
  p.save();
  p.setClipPath(glass);
  p.fillPath(glass, QColor(236, 250, 243));
  // Enlarges about the lens centre, which stays where it is. The clip was set before the scaling,
  // so the glass keeps its own radius.
  p.translate(lens);
  p.scale(1.6, 1.6);
  p.translate(-lens);
  sheet_lines(p, sheet, colour::leaf, 1.6);
  // Drops the clip too; otherwise the outer half of the rim's stroke would be cut off.
  p.restore();
  p.setPen(QPen(colour::dark, 3));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(lens, radius, radius);
  const QPointF handle_start = lens + QPointF(radius * 0.72, radius * 0.72);
  p.setPen(round_pen(colour::dark, 5.5));
  p.drawLine(handle_start, handle_start + QPointF(9, 9));
}

void spinner_animation(QPainter& p, const QSize& size, int index, int count) {
  const QPointF centre(size.width() / 2.0, size.height() / 2.0);
  const qreal ring = size.width() * 0.35, dot = size.width() * 0.085;
  const QColor head = colour::green, tail(204, 228, 216);
  p.setPen(Qt::NoPen);
  for (int k = 0; k < count; ++k) {
    // Adding count keeps the remainder from going negative: with 12 dots, index 2 and k = 11 the
    // age is 3 and the fade 3 / 8. From age 8 on a dot has the plain tail colour.
    const int age = (index - k + count) % count;  // 0 = the leading dot
    const qreal fade = std::min(1.0, age / 8.0);
    const QColor ink = QColor::fromRgbF(head.redF() + (tail.redF() - head.redF()) * fade,
                                        head.greenF() + (tail.greenF() - head.greenF()) * fade,
                                        head.blueF() + (tail.blueF() - head.blueF()) * fade);
    // The quarter turn back puts dot 0 at the top; with y pointing down, the ring runs clockwise.
    const qreal angle = 2 * M_PI * k / count - M_PI / 2;
    p.setBrush(ink);
    p.drawEllipse(centre + QPointF(ring * std::cos(angle), ring * std::sin(angle)), dot, dot);
  }
}

}  // namespace art
