// Button strips: four frames of equal width side by side (normal, mouse over,
// pressed, disabled). Captioned buttons get a plain face, the program draws
// the caption over it in dark green (colour style 3), so every face is light.
#include <QPainterPath>
#include <algorithm>

#include "art.h"

namespace art {

QPen round_pen(const QColor& ink, qreal width) { return QPen(ink, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

QRectF centred(const QRectF& outer, qreal width, qreal height) {
  return {outer.center().x() - width / 2, outer.center().y() - height / 2, width, height};
}

// The frame painter is copied into the closure, since the returned Painter runs later. It receives
// its cell in strip coordinates, so it must draw relative to the cell, not to the origin. Clip,
// pen and brush changes end with each frame. The width should be a multiple of four, as strip()
// makes it: 130 pixels would give cells of 32 and leave the last 2 unpainted.
Painter four_frames(StatePainter frame) {
  return [frame](QPainter& p, const QSize& size) {
    const int width = size.width() / 4;
    for (int state = 0; state < 4; ++state) {
      const QRectF cell(state * width, 0, width, size.height());
      p.save();
      p.setClipRect(cell);
      frame(p, cell, state);
      p.restore();
    }
  };
}

namespace {

struct Look {
  QColor fill;
  QColor border;
  QColor foot;  // accent bar at the bottom edge; invalid = none
};

const QColor kDisabledFill{241, 244, 242};
const QColor kDisabledBorder{210, 218, 214};

Look secondary_look(int state) {
  switch (state) {
    case 1: return {{234, 247, 240}, {52, 170, 113}, {}};
    case 2: return {{212, 236, 224}, colour::green, {}};
    case 3: return {kDisabledFill, kDisabledBorder, {}};
    default: return {colour::card, {160, 205, 185}, {}};
  }
}

Look primary_look(int state) {
  switch (state) {
    case 1: return {{210, 238, 223}, colour::bright, colour::bright};
    case 2: return {{190, 228, 208}, colour::dark, colour::dark};
    case 3: return {kDisabledFill, kDisabledBorder, {205, 215, 210}};
    default: return {colour::mint, colour::leaf, colour::leaf};
  }
}

Look toggle_look(int state) {
  // Only the pressed frame differs from a secondary face, so changes to the secondary colours show
  // up in toggles as well.
  if (state == 2) return {{200, 230, 214}, colour::green, colour::leaf};
  return secondary_look(state);
}

Look tab_look(int state) {
  switch (state) {
    case 1: return {{226, 240, 233}, {160, 205, 185}, {}};
    case 2: return {{210, 232, 221}, colour::green, {}};
    case 3: return {colour::deep, colour::deep, colour::bright};  // the selected tab
    default: return {colour::soft, colour::line, {}};
  }
}

Look look_of(Face face, int state) {
  switch (face) {
    case Face::Primary: return primary_look(state);
    case Face::Toggle: return toggle_look(state);
    case Face::Tab: return tab_look(state);
    // Covers Face::Secondary, and a newly added face would also land here until it gets its own
    // case.
    default: return secondary_look(state);
  }
}

QPainterPath face_outline(const QRectF& box, bool tab) {
  QPainterPath path;
  const qreal radius = 4;
  if (!tab) {
    path.addRoundedRect(box, radius, radius);
    return path;
  }
  // Rounded top corners, square foot that meets the panel below.
  path.moveTo(box.left(), box.bottom() + 1);
  path.lineTo(box.left(), box.top() + radius);
  path.quadTo(box.topLeft(), {box.left() + radius, box.top()});
  path.lineTo(box.right() - radius, box.top());
  path.quadTo(box.topRight(), {box.right(), box.top() + radius});
  path.lineTo(box.right(), box.bottom() + 1);
  path.closeSubpath();
  return path;
}

// Paints from back to front: fill, pressed shade, accent bar, border. The border comes last so
// that the bars do not cover its inner edge.
void paint_face(QPainter& p, const QRectF& cell, int state, Face face) {
  const Look look = look_of(face, state);
  const bool tab = face == Face::Tab;
  // A one-pixel pen is centred on its path, so the half-pixel inset makes the border fill exactly
  // the outermost pixels: a cell from 0 to 100 gives a box from 0.5 to 99.5. A tab gets no inset
  // at its foot.
  const QRectF box = cell.adjusted(0.5, 0.5, -0.5, tab ? 0 : -0.5);
  const QPainterPath outline = face_outline(box, tab);
  p.setPen(Qt::NoPen);
  p.setBrush(look.fill);
  p.drawPath(outline);
  if (state == 2 && face != Face::Tab) {  // a soft inner shade under the top edge
    p.save();
    // Keeps the square shade inside the rounded corners. This replaces the clip to the cell, and
    // the restore below brings that one back.
    p.setClipPath(outline);
    p.fillRect(QRectF(cell.left(), cell.top(), cell.width(), 2), look.fill.darker(108));
    p.restore();
  }
  if (look.foot.isValid()) {
    p.save();
    p.setClipPath(outline);
    // Tabs carry the accent on top, faces at their foot.
    const qreal height = 3;
    // In a cell 30 pixels high the bar covers 27 to 30 on a face and 0 to 3 on a tab.
    const qreal top = tab ? cell.top() : cell.bottom() - height;
    p.fillRect(QRectF(cell.left(), top, cell.width(), height), look.foot);
    p.restore();
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(look.border, 1));
  p.drawPath(outline);
}

}  // namespace

Painter face_strip(Face face) {
  return four_frames([face](QPainter& p, const QRectF& cell, int state) { paint_face(p, cell, state, face); });
}

Painter title_button(Glyph glyph, bool danger) {
  return four_frames([glyph, danger](QPainter& p, const QRectF& cell, int state) {
    const QRectF box = cell.adjusted(1, 1, -1, -1);
    // Stays invalid for the normal and disabled frames, which then get no plate, so the title band
    // shows through the transparent strip.
    QColor back;
    if (state == 1) back = danger ? QColor(200, 64, 56) : QColor(255, 255, 255, 46);
    if (state == 2) back = danger ? QColor(160, 45, 40) : QColor(0, 0, 0, 64);
    if (back.isValid()) {
      p.setPen(Qt::NoPen);
      p.setBrush(back);
      p.drawRoundedRect(box, 3, 3);
    }
    const QColor ink = state == 3 ? QColor(255, 255, 255, 96) : QColor(255, 255, 255);
    // Taking the shorter side keeps the glyph's box square: a cell of 30 by 24 gives 12 by 12.
    const qreal side = std::min(cell.width(), cell.height()) * 0.5;
    glyph(p, centred(cell, side, side), ink);
  });
}

Painter light_button(Glyph glyph) {
  return four_frames([glyph](QPainter& p, const QRectF& cell, int state) {
    // The face goes first, as it would cover the glyph. It leaves its own pen and brush set, so
    // the glyph must choose its own.
    paint_face(p, cell, state, Face::Secondary);
    const QColor ink = state == 3 ? QColor(185, 202, 194) : (state == 2 ? colour::dark : colour::green);
    const qreal side = std::min(cell.width(), cell.height()) * 0.46;
    glyph(p, centred(cell, side, side), ink);
  });
}

Painter tab_close_button() {
  return four_frames([](QPainter& p, const QRectF& cell, int state) {
    const QRectF disc = cell.adjusted(0.5, 0.5, -0.5, -0.5);
    QColor ink = state == 3 ? QColor(205, 212, 209) : QColor(120, 138, 130);
    if (state == 1 || state == 2) {
      p.setPen(Qt::NoPen);
      p.setBrush(state == 1 ? colour::error : QColor(165, 45, 42));
      p.drawEllipse(disc);
      // Both disc colours are strong enough to need a white cross; the grey ink is for the frames
      // without a disc.
      ink = Qt::white;
    }
    glyph_close(p, centred(cell, cell.width() * 0.5, cell.height() * 0.5), ink);
  });
}

}  // namespace art
