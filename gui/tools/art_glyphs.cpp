// Line glyphs in one ink, drawn into a square-ish box: the symbols of the
// caption-less buttons and of the file-kind icons.
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

#include "art.h"

namespace art {

namespace {

// A point given in fractions of the box.
QPointF at(const QRectF& box, qreal x, qreal y) { return {box.left() + x * box.width(), box.top() + y * box.height()}; }

// Scales with the shorter side, so a flat box does not get too heavy a line, and never drops below
// the minimum in pixels. With 0.14 and 1.4, a 24 x 24 box gives 3.36, while an 8 x 8 box gives
// 1.12 and is raised to 1.4.
qreal stroke_for(const QRectF& box, qreal fraction, qreal minimum) {
  return std::max(minimum, std::min(box.width(), box.height()) * fraction);
}

// Leaves the painter with no pen and the ink as its brush, so a caller that strokes afterwards
// must set a pen again, as glyph_history does for the hands.
void filled_triangle(QPainter& p, const QPointF& a, const QPointF& b, const QPointF& c, const QColor& ink) {
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  p.drawPolygon(QPolygonF({a, b, c}));
}

}  // namespace

void glyph_close(QPainter& p, const QRectF& box, const QColor& ink) {
  p.setPen(round_pen(ink, stroke_for(box, 0.14, 1.4)));
  // The 0.12 margin takes up the half stroke that spills past the line: in a 20-pixel box, 2.4
  // pixels of margin against 1.4 of spill.
  p.drawLine(at(box, 0.12, 0.12), at(box, 0.88, 0.88));
  p.drawLine(at(box, 0.88, 0.12), at(box, 0.12, 0.88));
}

void glyph_minimise(QPainter& p, const QRectF& box, const QColor& ink) {
  p.setPen(round_pen(ink, stroke_for(box, 0.14, 1.4)));
  p.drawLine(at(box, 0.1, 0.72), at(box, 0.9, 0.72));
}

void glyph_menu(QPainter& p, const QRectF& box, const QColor& ink) {
  p.setPen(round_pen(ink, stroke_for(box, 0.13, 1.4)));
  for (qreal y : {0.2, 0.5, 0.8}) p.drawLine(at(box, 0.08, y), at(box, 0.92, y));
}

// A clock face with an arrow running back: the saved scans ("History").
void glyph_history(QPainter& p, const QRectF& box, const QColor& ink) {
  const qreal pen = stroke_for(box, 0.12, 1.3);
  const QRectF ring = box.adjusted(box.width() * 0.08, box.height() * 0.08, -box.width() * 0.08, -box.height() * 0.08);
  QPainterPath arc;
  arc.arcMoveTo(ring, 150);
  // Qt counts angles anticlockwise from three o'clock, so the negative sweep runs clockwise from
  // 150 to -135 degrees. That leaves a gap of 75 degrees on the left for the arrow head.
  arc.arcTo(ring, 150, -285);
  p.setPen(round_pen(ink, pen));
  // drawPath fills even an open path, so a brush left over from the caller would colour the clock
  // face.
  p.setBrush(Qt::NoBrush);
  p.drawPath(arc);
  // Arrow head at the start of the arc, pointing back (anticlockwise).
  const qreal angle = 150 * M_PI / 180;
  // Half the width serves for both axes, so the head sits on the arc only while the box is square.
  const qreal radius = ring.width() / 2;
  const QPointF tip(ring.center().x() + radius * std::cos(angle), ring.center().y() - radius * std::sin(angle));
  const QPointF along(-std::sin(angle), -std::cos(angle));  // anticlockwise on screen
  const QPointF across(along.y(), -along.x());
  const qreal head = box.width() * 0.26;
  // At 150 degrees "along" is (-0.5, 0.87), down and to the left into the gap. In a 24-pixel box
  // the head is 6.24: the point lies 4.4 pixels ahead of the arc's start and the base reaches 3.4
  // to either side.
  filled_triangle(p, tip + along * head * 0.7, tip - across * head * 0.55, tip + across * head * 0.55, ink);
  // Hands.
  p.setPen(round_pen(ink, pen * 0.9));
  const QPointF centre = ring.center();
  p.drawLine(centre, centre + QPointF(0, -radius * 0.55));
  p.drawLine(centre, centre + QPointF(radius * 0.42, radius * 0.3));
}

void glyph_previous(QPainter& p, const QRectF& box, const QColor& ink) {
  p.setPen(round_pen(ink, stroke_for(box, 0.16, 1.5)));
  p.setBrush(Qt::NoBrush);
  p.drawPolyline(QPolygonF({at(box, 0.64, 0.14), at(box, 0.3, 0.5), at(box, 0.64, 0.86)}));
}

void glyph_next(QPainter& p, const QRectF& box, const QColor& ink) {
  p.setPen(round_pen(ink, stroke_for(box, 0.16, 1.5)));
  p.setBrush(Qt::NoBrush);
  // Mirror image of glyph_previous: each x is one minus its counterpart (0.64 to 0.36, 0.3 to
  // 0.7), so change both together.
  p.drawPolyline(QPolygonF({at(box, 0.36, 0.14), at(box, 0.7, 0.5), at(box, 0.36, 0.86)}));
}

void glyph_go(QPainter& p, const QRectF& box, const QColor& ink) {
  p.setPen(round_pen(ink, stroke_for(box, 0.15, 1.5)));
  p.setBrush(Qt::NoBrush);
  p.drawLine(at(box, 0.1, 0.5), at(box, 0.86, 0.5));
  p.drawPolyline(QPolygonF({at(box, 0.56, 0.2), at(box, 0.88, 0.5), at(box, 0.56, 0.8)}));
}

void glyph_magnifier(QPainter& p, const QRectF& box, const QColor& ink) {
  const qreal pen = stroke_for(box, 0.12, 1.4);
  p.setPen(round_pen(ink, pen));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(at(box, 0.1, 0.1), at(box, 0.66, 0.66)));
  p.setPen(round_pen(ink, pen * 1.4));
  // The lens has its centre at 0.38 and radius 0.28, so its rim crosses the diagonal near 0.58.
  // Starting at 0.62 keeps the thicker handle from running into the open lens.
  p.drawLine(at(box, 0.62, 0.62), at(box, 0.9, 0.9));
}

void glyph_picture(QPainter& p, const QRectF& box, const QColor& ink) {
  const qreal pen = stroke_for(box, 0.09, 1.4);
  p.setPen(round_pen(ink, pen));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(at(box, 0.04, 0.14), at(box, 0.96, 0.86)), pen, pen);
  p.drawPolyline(QPolygonF(
      {at(box, 0.12, 0.78), at(box, 0.38, 0.46), at(box, 0.56, 0.66), at(box, 0.68, 0.54), at(box, 0.88, 0.78)}));
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  // The width serves for both radii, which keeps the sun round in a box that is not square.
  p.drawEllipse(at(box, 0.7, 0.34), box.width() * 0.08, box.width() * 0.08);
}

void glyph_note(QPainter& p, const QRectF& box, const QColor& ink) {
  const qreal pen = stroke_for(box, 0.09, 1.4);
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  const qreal rx = box.width() * 0.13, ry = box.height() * 0.1;
  p.drawEllipse(at(box, 0.27, 0.8), rx, ry);
  p.drawEllipse(at(box, 0.73, 0.7), rx, ry);
  p.setPen(round_pen(ink, pen));
  // Each stem stands 0.02 inside the right edge of its head (0.27 + 0.13 = 0.40, stem at 0.38), so
  // the two join without a gap. The right head and the beam's right end are both 0.1 higher, which
  // keeps the stems equally long.
  p.drawLine(at(box, 0.38, 0.78), at(box, 0.38, 0.22));
  p.drawLine(at(box, 0.84, 0.68), at(box, 0.84, 0.12));
  p.setPen(round_pen(ink, pen * 1.8));
  p.drawLine(at(box, 0.38, 0.22), at(box, 0.84, 0.12));
}

void glyph_document(QPainter& p, const QRectF& box, const QColor& ink) {
  const qreal pen = stroke_for(box, 0.09, 1.4);
  QPainterPath page;
  page.moveTo(at(box, 0.18, 0.04));
  page.lineTo(at(box, 0.6, 0.04));
  page.lineTo(at(box, 0.84, 0.28));
  page.lineTo(at(box, 0.84, 0.96));
  page.lineTo(at(box, 0.18, 0.96));
  page.closeSubpath();
  p.setPen(round_pen(ink, pen));
  p.setBrush(Qt::NoBrush);
  p.drawPath(page);
  // The fold completes the cut corner to a square of 0.24 a side, meeting the outline at both ends
  // of the slanted edge.
  p.drawPolyline(QPolygonF({at(box, 0.6, 0.04), at(box, 0.6, 0.28), at(box, 0.84, 0.28)}));
  for (qreal y : {0.46, 0.62, 0.78}) p.drawLine(at(box, 0.32, y), at(box, 0.7, y));
}

void glyph_film(QPainter& p, const QRectF& box, const QColor& ink) {
  const qreal pen = stroke_for(box, 0.09, 1.4);
  p.setPen(round_pen(ink, pen));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(at(box, 0.04, 0.16), at(box, 0.96, 0.84)), pen, pen);
  // The triangle's centre of mass is at x = 0.49, so it looks centred although its extent, 0.4 to
  // 0.68, lies to the right.
  filled_triangle(p, at(box, 0.4, 0.34), at(box, 0.68, 0.5), at(box, 0.4, 0.66), ink);
}

void glyph_envelope(QPainter& p, const QRectF& box, const QColor& ink) {
  const qreal pen = stroke_for(box, 0.09, 1.4);
  p.setPen(round_pen(ink, pen));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(at(box, 0.04, 0.2), at(box, 0.96, 0.8)), pen, pen);
  p.drawPolyline(QPolygonF({at(box, 0.08, 0.26), at(box, 0.5, 0.56), at(box, 0.92, 0.26)}));
}

void glyph_box(QPainter& p, const QRectF& box, const QColor& ink) {
  const qreal pen = stroke_for(box, 0.09, 1.4);
  p.setPen(round_pen(ink, pen));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(at(box, 0.04, 0.14), at(box, 0.96, 0.36)));
  // Left open at the top, because the lid's lower edge at 0.36 already closes the body.
  p.drawPolyline(QPolygonF({at(box, 0.12, 0.36), at(box, 0.12, 0.88), at(box, 0.88, 0.88), at(box, 0.88, 0.36)}));
  p.drawLine(at(box, 0.38, 0.54), at(box, 0.62, 0.54));
}

void glyph_grid(QPainter& p, const QRectF& box, const QColor& ink) {
  const qreal pen = stroke_for(box, 0.09, 1.4);
  p.setPen(round_pen(ink, pen));
  p.setBrush(Qt::NoBrush);
  // Cells of 0.38 leave 0.12 between them, of which the 0.09 stroke takes most. Below about 12
  // pixels the 1.4 minimum stroke closes the gap.
  for (qreal x : {0.06, 0.56})
    for (qreal y : {0.06, 0.56}) p.drawRoundedRect(QRectF(at(box, x, y), at(box, x + 0.38, y + 0.38)), pen, pen);
}

}  // namespace art
