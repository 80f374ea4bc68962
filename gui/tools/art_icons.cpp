// Full-colour icons: the product emblem, drives and places, menu and message
// icons, check boxes and the logo.
#include <QFont>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>

#include "art.h"

namespace art {

namespace {

// Paints each icon straight from shapes laid out in fractions of the target box, so one routine
// serves several sizes. Layers go from back to front, and later shapes hide the edges of earlier
// ones, so the order of the drawing calls matters. Small helpers supply the discs, checks, letters
// and gear that several icons share, and some icons borrow a line glyph and set it on a disc or
// strike it through. Most steps leave their pen, brush or font on the painter; only the gear and
// the drive's front panel save and restore it, so each new step must set what it needs.
QPointF at(const QRectF& box, qreal x, qreal y) { return {box.left() + x * box.width(), box.top() + y * box.height()}; }

// Sizes are in pixels, not points, so the text does not change with the screen's resolution. The
// height is rounded and held at 1 or more, since Qt rejects a pixel size of zero: 14.4 becomes 14.
QFont art_font(qreal pixel_height, int weight) {
  QFont font("DejaVu Sans");
  font.setPixelSize(std::max(1, int(std::lround(pixel_height))));
  font.setWeight(QFont::Weight(weight));
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

void disc(QPainter& p, const QRectF& box, const QColor& fill) {
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawEllipse(box);
}

// The pen is a width in pixels, not a fraction, so callers scale it from their own box.
void white_check(QPainter& p, const QRectF& box, qreal pen) {
  p.setPen(round_pen(Qt::white, pen));
  p.setBrush(Qt::NoBrush);
  p.drawPolyline(QPolygonF({at(box, 0.26, 0.52), at(box, 0.43, 0.68), at(box, 0.74, 0.34)}));
}

// AlignCenter centres the font's line height, not the visible letter, so a caller may need to
// shift the box a little.
void white_letter(QPainter& p, const QRectF& box, const QString& letter, qreal size) {
  p.setPen(Qt::white);
  p.setFont(art_font(size, 700));
  p.drawText(box, Qt::AlignCenter, letter);
}

void gear(QPainter& p, const QPointF& centre, qreal radius, const QColor& ink) {
  p.save();
  p.translate(centre);
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  for (int tooth = 0; tooth < 4; ++tooth) {  // eight teeth: four bars through the middle
    // Each bar is two radii long and so forms two opposite teeth; four turns of 45 degrees cover
    // the full circle.
    p.drawRoundedRect(QRectF(-radius * 0.24, -radius, radius * 0.48, radius * 2), radius * 0.1, radius * 0.1);
    p.rotate(45);
  }
  // The hub reaches 0.72 of the radius, leaving 0.28 of each tooth showing. No hole is cut here:
  // icon_disk paints one on top.
  p.drawEllipse(QPointF(0, 0), radius * 0.72, radius * 0.72);
  p.restore();
}

}  // namespace

// Rounded square in the bright accent with a white "restore" arrow around a
// dot: found data coming back.
void icon_emblem(QPainter& p, const QRectF& box) {
  const qreal w = box.width();
  p.setPen(Qt::NoPen);
  QLinearGradient shade(box.topLeft(), box.bottomLeft());
  shade.setColorAt(0, colour::bright);
  shade.setColorAt(1, colour::leaf);
  p.setBrush(shade);
  p.drawRoundedRect(box, w * 0.24, w * 0.24);
  const QRectF ring = box.adjusted(w * 0.22, w * 0.22, -w * 0.22, -w * 0.22);
  QPainterPath arc;
  arc.arcMoveTo(ring, 100);
  // Runs anticlockwise from 100 to 390 degrees, which is 30 again, leaving a gap of 70 degrees at
  // the upper right for the arrow head.
  arc.arcTo(ring, 100, 290);
  p.setPen(round_pen(Qt::white, w * 0.1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(arc);
  // Arrow head at the arc's end (angle 30 degrees), pointing on anticlockwise.
  const qreal angle = 30 * M_PI / 180, radius = ring.width() / 2;
  // The sine is subtracted because y grows downwards on screen.
  const QPointF tip(ring.center().x() + radius * std::cos(angle), ring.center().y() - radius * std::sin(angle));
  const QPointF along(-std::sin(angle), -std::cos(angle));
  const QPointF across(along.y(), -along.x());
  const qreal head = w * 0.16;
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  // "along" is (-0.5, -0.87) here, up and to the left into the gap. In a 64-pixel box the point
  // lies 10.2 pixels ahead and the base reaches 8.2 to either side.
  p.drawPolygon(QPolygonF({tip + along * head, tip - across * head * 0.8, tip + across * head * 0.8}));
  p.drawEllipse(ring.center(), w * 0.09, w * 0.09);
}

void icon_disk(QPainter& p, const QRectF& box, bool system_drive) {
  const QRectF body(at(box, 0.06, 0.24), at(box, 0.94, 0.78));
  const qreal radius = box.width() * 0.08;
  QPainterPath outline;
  outline.addRoundedRect(body, radius, radius);
  QLinearGradient top(body.topLeft(), body.bottomLeft());
  top.setColorAt(0, QColor(250, 252, 251));
  top.setColorAt(1, QColor(222, 231, 227));
  p.setPen(Qt::NoPen);
  p.setBrush(top);
  p.drawPath(outline);
  // Front panel: the lower part, dark, with vents and a green light.
  p.save();
  // The front rectangle is as tall as the whole body and so runs past its bottom; the clip trims
  // it to the rounded lower corners.
  p.setClipPath(outline);
  const QRectF front(body.left(), body.top() + body.height() * 0.58, body.width(), body.height());
  p.fillRect(front, QColor(66, 86, 78));
  p.setPen(QPen(QColor(120, 142, 133), 1));
  for (int vent = 0; vent < 4; ++vent) {
    const qreal x = body.left() + body.width() * (0.1 + vent * 0.07);
    p.drawLine(QPointF(x, front.top() + 3), QPointF(x, body.bottom() - 3));
  }
  // The clip has to go before the outline is stroked, or the outer half of that line would be cut
  // off.
  p.restore();
  p.setPen(Qt::NoPen);
  p.setBrush(colour::bright);
  // 0.79 is the middle of the front panel, which spans 0.58 to 1 of the body's height.
  p.drawEllipse(QPointF(body.right() - body.width() * 0.12, body.top() + body.height() * 0.79), box.width() * 0.04,
                box.width() * 0.04);
  p.setPen(QPen(QColor(120, 142, 133), 1.2));
  p.setBrush(Qt::NoBrush);
  p.drawPath(outline);
  if (!system_drive) return;
  // System drive: a green gear badge at the lower right.
  const QPointF centre = at(box, 0.78, 0.76);
  const qreal badge = box.width() * 0.2;
  disc(p, QRectF(centre.x() - badge, centre.y() - badge, badge * 2, badge * 2), Qt::white);
  // A fixed inset of 1.5 pixels leaves a white rim that sets the badge off from the drive. At 53
  // pixels the badge radius is 10.6, so the green disc has 9.1.
  disc(p, QRectF(centre.x() - badge + 1.5, centre.y() - badge + 1.5, badge * 2 - 3, badge * 2 - 3), colour::green);
  gear(p, centre, badge * 0.74, Qt::white);
  // Painted in the badge's own green, this dot looks like a hole through the white hub.
  disc(p, QRectF(centre.x() - badge * 0.24, centre.y() - badge * 0.24, badge * 0.48, badge * 0.48), colour::green);
}

void icon_desktop(QPainter& p, const QRectF& box) {
  const QColor case_colour(58, 74, 67);
  const QRectF screen(at(box, 0.06, 0.12), at(box, 0.94, 0.7));
  p.setPen(Qt::NoPen);
  p.setBrush(case_colour);
  p.drawRoundedRect(screen, 3, 3);
  // The frame is 3 pixels at any size: a 48-pixel box has a 42.2 x 27.8 screen and 36.2 x 21.8 of
  // glass.
  const QRectF glass = screen.adjusted(3, 3, -3, -3);
  QLinearGradient sky(glass.topLeft(), glass.bottomRight());
  sky.setColorAt(0, colour::bright);
  sky.setColorAt(1, colour::teal);
  p.setBrush(sky);
  p.drawRect(glass);
  p.setBrush(QColor(255, 255, 255, 60));
  // The fractions are of the glass, not the icon box, so the pale reflection stays inside the
  // frame.
  p.drawPolygon(QPolygonF({glass.topLeft(), at(glass, 0.55, 0), at(glass, 0.25, 1), glass.bottomLeft()}));
  p.setBrush(case_colour);
  p.drawRect(QRectF(at(box, 0.43, 0.7), at(box, 0.57, 0.84)));
  // Starts at 0.83, just above the stand's end at 0.84, so no seam shows between them.
  p.drawRoundedRect(QRectF(at(box, 0.26, 0.83), at(box, 0.74, 0.9)), 2, 2);
}

void icon_libraries(QPainter& p, const QRectF& box) {
  QPainterPath back;
  back.moveTo(at(box, 0.06, 0.2));
  back.lineTo(at(box, 0.38, 0.2));
  back.lineTo(at(box, 0.46, 0.3));
  back.lineTo(at(box, 0.94, 0.3));
  back.lineTo(at(box, 0.94, 0.86));
  back.lineTo(at(box, 0.06, 0.86));
  back.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(colour::green);
  p.drawPath(back);
  // Two sheets peeking out.
  p.setBrush(QColor(236, 242, 239));
  p.drawRect(QRectF(at(box, 0.2, 0.26), at(box, 0.74, 0.6)));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(at(box, 0.26, 0.32), at(box, 0.82, 0.64)));
  // The front covers everything from 0.44 down, hiding the lower ends of the sheets at 0.6 and
  // 0.64, so it must come after them.
  QPainterPath front;
  front.moveTo(at(box, 0.06, 0.44));
  front.lineTo(at(box, 0.94, 0.44));
  front.lineTo(at(box, 0.94, 0.86));
  front.lineTo(at(box, 0.06, 0.86));
  front.closeSubpath();
  QLinearGradient shade(at(box, 0, 0.44), at(box, 0, 0.86));
  shade.setColorAt(0, colour::frame);
  shade.setColorAt(1, colour::leaf);
  p.setBrush(shade);
  p.drawPath(front);
}

void icon_menu_home(QPainter& p, const QRectF& box) {
  p.setPen(Qt::NoPen);
  p.setBrush(colour::green);
  p.drawPolygon(QPolygonF({at(box, 0.5, 0.08), at(box, 0.95, 0.5), at(box, 0.82, 0.5), at(box, 0.82, 0.92),
                           at(box, 0.18, 0.92), at(box, 0.18, 0.5), at(box, 0.05, 0.5)}));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(at(box, 0.41, 0.62), at(box, 0.59, 0.92)));
}

void icon_menu_help(QPainter& p, const QRectF& box) {
  disc(p, box.adjusted(0.5, 0.5, -0.5, -0.5), colour::green);
  // Raising the bottom edge by one pixel moves the centred letter up by half a pixel.
  white_letter(p, box.adjusted(0, 0, 0, -1), "?", box.height() * 0.72);
}

void icon_menu_about(QPainter& p, const QRectF& box) {
  disc(p, box.adjusted(0.5, 0.5, -0.5, -0.5), colour::teal);
  white_letter(p, box, "i", box.height() * 0.72);
}

void icon_warning(QPainter& p, const QRectF& box) {
  const qreal w = box.width();
  const QPolygonF triangle({at(box, 0.5, 0.12), at(box, 0.92, 0.86), at(box, 0.08, 0.86)});
  // Stroking in the fill colour with round joins is what rounds the corners. It also widens the
  // triangle by 0.05 of the width, so the lower corners reach 0.03 from the box's sides.
  p.setPen(QPen(colour::warn, w * 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(colour::warn);
  p.drawPolygon(triangle);
  p.setPen(round_pen(Qt::white, w * 0.09));
  p.drawLine(at(box, 0.5, 0.38), at(box, 0.5, 0.6));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(at(box, 0.5, 0.74), w * 0.055, w * 0.055);
}

void icon_error(QPainter& p, const QRectF& box) {
  const QRectF round = box.adjusted(box.width() * 0.06, box.height() * 0.06, -box.width() * 0.06, -box.height() * 0.06);
  disc(p, round, colour::error);
  // The stroke follows the small inner box: at 48 pixels the disc is 42.2 wide, the cross box 16.1
  // and the line about 2.2.
  glyph_close(p, centred(round, round.width() * 0.38, round.height() * 0.38), Qt::white);
}

void icon_finished(QPainter& p, const QRectF& box) {
  const QRectF round = box.adjusted(box.width() * 0.06, box.height() * 0.06, -box.width() * 0.06, -box.height() * 0.06);
  disc(p, round, colour::leaf);
  white_check(p, round, box.width() * 0.09);
}

// The finished scan: a check in a green disc inside a soft halo.
void icon_completed(QPainter& p, const QRectF& box) {
  disc(p, box.adjusted(1, 1, -1, -1), QColor(255, 255, 255, 150));
  // The inset of 12 percent decides how much halo shows: 6.7 pixels at 56, less the halo's own 1.
  const QRectF round = box.adjusted(box.width() * 0.12, box.height() * 0.12, -box.width() * 0.12, -box.height() * 0.12);
  disc(p, round, colour::leaf);
  white_check(p, round, box.width() * 0.08);
}

void icon_kind(QPainter& p, const QRectF& box, Glyph glyph) {
  p.setPen(QPen(QColor(196, 228, 211), 1));
  p.setBrush(colour::mint);
  p.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
  // A box of 52 percent has its corners 0.37 of the width from the centre, so the glyph stays
  // inside the circle's radius of 0.5. Any function taking painter, box and ink fits here.
  glyph(p, centred(box, box.width() * 0.52, box.height() * 0.52), colour::green);
}

void icon_not_available(QPainter& p, const QRectF& box) {
  const QColor grey(178, 192, 186);
  glyph_picture(p, box, grey);
  // Below about 29 pixels the minimum of 2 takes over from 7 percent; at 72 pixels the line is 5
  // wide.
  p.setPen(round_pen(grey, std::max(2.0, box.width() * 0.07)));
  p.drawLine(at(box, 0.12, 0.06), at(box, 0.88, 0.94));
}

void icon_no_preview(QPainter& p, const QRectF& box) {
  const QColor grey(178, 192, 186);
  glyph_document(p, box, grey);
  p.setPen(round_pen(grey, std::max(2.0, box.width() * 0.07)));
  p.drawLine(at(box, 0.06, 0.1), at(box, 0.94, 0.9));
}

// State 1 is checked and 2 partly checked; any other value draws the empty box. The half-pixel
// inset puts the 1-pixel border on whole pixels when the box itself starts on one.
void check_box(QPainter& p, const QRectF& box, int state) {
  const QRectF square = box.adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal radius = box.width() * 0.18;
  if (state == 1) {
    p.setPen(QPen(colour::green, 1));
    p.setBrush(colour::leaf);
    p.drawRoundedRect(square, radius, radius);
    // A 14-pixel box gives a line of 1.82; the minimum of 1.6 matters only below about 12 pixels.
    white_check(p, square, std::max(1.6, box.width() * 0.13));
    return;
  }
  p.setPen(QPen(state == 2 ? colour::leaf : QColor(150, 182, 167), 1));
  p.setBrush(Qt::white);
  p.drawRoundedRect(square, radius, radius);
  if (state == 2) {
    p.setPen(Qt::NoPen);
    p.setBrush(colour::leaf);
    p.drawRoundedRect(centred(square, square.width() * 0.5, square.height() * 0.5), 1, 1);
  }
}

void radio_mark(QPainter& p, const QRectF& box, bool on) {
  p.setPen(QPen(on ? colour::leaf : QColor(150, 182, 167), 1));
  p.setBrush(Qt::white);
  p.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
  if (!on) return;
  disc(p, centred(box, box.width() * 0.5, box.height() * 0.5), colour::leaf);
}

// Emblem and the product name in white, for the dark title band.
void logo(QPainter& p, const QRectF& box) {
  // Leaves 2 pixels above and below until the cap of 28 applies: a 33-pixel box would allow 29 and
  // gets 28.
  const qreal side = std::min(box.height() - 4, 28.0);
  icon_emblem(p, QRectF(box.left() + 1, box.center().y() - side / 2, side, side));
  const qreal x = box.left() + side + 10;
  // drawText with a point takes the baseline, not the top, so it lies below the centre to balance
  // the 17-pixel capitals.
  const qreal baseline = box.center().y() + 6;
  p.setPen(Qt::white);
  const QFont light = art_font(17, 400);
  p.setFont(light);
  const QString first = QStringLiteral("Vantorel ");
  p.drawText(QPointF(x, baseline), first);
  p.setFont(art_font(17, 700));
  // The first word is measured in the light font it was drawn with, trailing space included; the
  // bold font would give another width and shift the second word.
  p.drawText(QPointF(x + QFontMetricsF(light).horizontalAdvance(first), baseline), QStringLiteral("Fennick"));
}

}  // namespace art
