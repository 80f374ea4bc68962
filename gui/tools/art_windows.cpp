// Backgrounds of the windows and pages, tiles and bars. Page backgrounds stay
// quiet (the program draws its labels on them); cards and frames sit exactly
// where the pages place their controls.
#include <QFont>
#include <QPainterPath>
#include <QPolygonF>

#include "art.h"

namespace art {

namespace {

const QColor kEdge = colour::dark;  // one-pixel window edge

// A full-width child page covers the window's own edge: draw it again.
void window_edges(QPainter& p, const QSize& size, bool bottom) {
  p.fillRect(0, 0, 1, size.height(), kEdge);
  p.fillRect(size.width() - 1, 0, 1, size.height(), kEdge);
  if (bottom) p.fillRect(0, size.height() - 1, size.width(), 1, kEdge);
}

void card(QPainter& p, const QRectF& box, qreal radius = 6) {
  p.setPen(QPen(colour::line, 1));
  p.setBrush(colour::card);
  p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// A white frame one pixel outside a control that fills `inner`.
void control_frame(QPainter& p, const QRect& inner) {
  p.setPen(QPen(colour::line, 1));
  p.setBrush(colour::card);
  p.drawRect(QRectF(inner).adjusted(-0.5, -0.5, 0.5, 0.5));
}

void footer_line(QPainter& p, const QSize& size, int y) { p.fillRect(0, y, size.width(), 1, colour::line); }

}  // namespace

void dialog_frame(QPainter& p, const QSize& size, bool emblem) {
  p.fillRect(QRect(QPoint(0, 0), size), colour::card);
  p.fillRect(0, 0, size.width(), kBandHeight - 2, colour::dark);
  p.fillRect(0, kBandHeight - 2, size.width(), 2, colour::bright);
  if (emblem) icon_emblem(p, QRectF(10, 8, 22, 22));
  p.setPen(QPen(kEdge, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1));
}

// Title band 0..36, accent line 37..38; the pages start at y = 39.
void main_window(QPainter& p, const QSize& size) {
  p.fillRect(QRect(QPoint(0, 0), size), colour::page);
  p.fillRect(0, 0, size.width(), 37, colour::dark);
  p.fillRect(0, 37, size.width(), 2, colour::bright);
  logo(p, QRectF(10, 5, 262, 33));
  window_edges(p, size, true);
}

void selection_page(QPainter& p, const QSize& size) {
  p.fillRect(QRect(QPoint(0, 0), size), colour::page);
  footer_line(p, size, 571);
  window_edges(p, size, true);
}

// Two chevrons under the step titles (0..485 and 495..975, y 25..47): the
// current step in green for its white title, the other light for grey text.
void step_header(QPainter& p, const QSize& size, int current_step) {
  p.fillRect(QRect(QPoint(0, 0), size), colour::page);
  const qreal top = 17, middle = 36, bottom = 55;
  const QPolygonF first({{0, top}, {478, top}, {494, middle}, {478, bottom}, {0, bottom}});
  const QPolygonF second(
      {{484, top}, {qreal(size.width()), top}, {qreal(size.width()), bottom}, {484, bottom}, {500, middle}});
  const QColor inactive(222, 232, 227);
  p.setPen(Qt::NoPen);
  p.setBrush(current_step == 1 ? colour::green : inactive);
  p.drawPolygon(first);
  p.setBrush(current_step == 2 ? colour::green : inactive);
  p.drawPolygon(second);
  footer_line(p, size, size.height() - 1);
  window_edges(p, size, false);
}

// Cards behind the all-kinds box and the six kind boxes; a kind icon between
// each box and its title.
void type_page(QPainter& p, const QSize& size) {
  p.fillRect(QRect(QPoint(0, 0), size), colour::page);
  card(p, QRectF(28, 36, 947, 72));
  icon_kind(p, QRectF(98, 52, 40, 40), glyph_grid);
  struct Kind {
    int box_x, box_y;
    Glyph glyph;
  };
  const Kind kinds[] = {
      {53, 153, glyph_picture}, {53, 243, glyph_document}, {53, 333, glyph_envelope},
      {538, 153, glyph_note},   {538, 243, glyph_film},    {538, 333, glyph_box},
  };
  for (const Kind& kind : kinds) {
    const qreal left = kind.box_x < 500 ? 28 : 515;
    card(p, QRectF(left, kind.box_y - 23, 460, 62));
    icon_kind(p, QRectF(kind.box_x + 25, kind.box_y - 13, 40, 40), kind.glyph);
  }
  window_edges(p, size, false);
}

// Accent marks before the two headings, a rule between the groups, and the
// white field of the disk list (70, 160, 900 x 300).
void location_page(QPainter& p, const QSize& size) {
  p.fillRect(QRect(QPoint(0, 0), size), colour::page);
  p.fillRect(60, 42, 4, 16, colour::leaf);
  p.fillRect(60, 142, 4, 16, colour::leaf);
  p.fillRect(70, 129, 900, 1, colour::line);
  control_frame(p, QRect(70, 160, 900, 300));
  window_edges(p, size, false);
}

// Tree column (10..219) and list (225..984) from y = 98 to 564.
void results_page(QPainter& p, const QSize& size) {
  p.fillRect(QRect(QPoint(0, 0), size), colour::page);
  control_frame(p, QRect(10, 98, 210, 467));
  control_frame(p, QRect(225, 98, 760, 467));
  footer_line(p, size, 571);
  window_edges(p, size, true);
}

// The progress panel in its tint, with a field frame for the search box at
// (790, 27) 145 x 18 and a magnifier before it.
void progress_panel(QPainter& p, const QSize& size) {
  p.fillRect(QRect(QPoint(0, 0), size), colour::panel);
  p.fillRect(0, size.height() - 1, size.width(), 1, QColor(182, 206, 198));
  p.setPen(QPen(QColor(168, 198, 186), 1));
  p.setBrush(colour::card);
  p.drawRoundedRect(QRectF(785.5, 23.5, 154, 25), 4, 4);
  glyph_magnifier(p, QRectF(764, 28, 15, 15), colour::green);
  window_edges(p, size, false);
}

void tile(QPainter& p, const QSize& size, bool selected) {
  p.fillRect(QRect(QPoint(0, 0), size), selected ? colour::tile_tint : colour::card);
  p.setPen(QPen(selected ? colour::leaf : colour::line, 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1));
  if (selected) p.fillRect(0, 0, 3, size.height(), colour::leaf);
}

void bar(QPainter& p, const QSize& size, const QColor& fill, const QColor& border) {
  const QRectF box = QRectF(0, 0, size.width(), size.height()).adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal radius = std::min(4.0, size.height() / 2.0);
  p.setPen(border.isValid() ? QPen(border, 1) : QPen(Qt::NoPen));
  p.setBrush(fill);
  p.drawRoundedRect(box, radius, radius);
}

void search_tab(QPainter& p, const QSize& size, bool active) {
  const QRectF box(0.5, 0.5, size.width() - 1, size.height());
  QPainterPath outline;
  outline.addRoundedRect(box.adjusted(0, 0, 0, 6), 4, 4);  // square foot, clipped below
  p.setClipRect(QRect(QPoint(0, 0), size));
  p.setPen(QPen(colour::line, 1));
  p.setBrush(active ? colour::card : colour::soft);
  p.drawPath(outline);
  if (active) {
    p.setClipPath(outline);
    p.fillRect(0, 0, size.width(), 3, colour::leaf);
  }
}

void about_box(QPainter& p, const QSize& size) {
  dialog_frame(p, size);
  const qreal centre = size.width() / 2.0;
  icon_emblem(p, QRectF(centre - 44, 70, 88, 88));
  QFont name("DejaVu Sans");
  name.setPixelSize(22);
  name.setWeight(QFont::Bold);
  p.setFont(name);
  p.setPen(colour::dark);
  p.drawText(QRectF(0, 170, size.width(), 32), Qt::AlignCenter, QStringLiteral("Vantorel Fennick"));
  p.fillRect(QRectF(60, 218, size.width() - 120, 1), colour::line);
}

// Stop question and fault dialog: texts start at x = 80 and 120.
void question_box(QPainter& p, const QSize& size) {
  dialog_frame(p, size);
  icon_warning(p, QRectF(20, 68, 48, 48));
}

void report_box(QPainter& p, const QSize& size) {
  dialog_frame(p, size);
  icon_error(p, QRectF(28, 77, 48, 48));
}

// Page buttons at y = 50, the page area (20, 84) 600 x 376, buttons at 478.
void preview_dialog(QPainter& p, const QSize& size) {
  dialog_frame(p, size);
  control_frame(p, QRect(20, 84, 600, 376));
}

// Picture square (11, 11) 200 x 200, details below the rule at y = 222.
void preview_pane(QPainter& p, const QSize& size) {
  p.fillRect(QRect(QPoint(0, 0), size), colour::card);
  p.setPen(QPen(colour::line, 1));
  p.setBrush(QColor(248, 250, 249));
  p.drawRect(QRectF(10.5, 10.5, 201, 201));
  p.fillRect(10, 222, size.width() - 20, 1, colour::line);
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1));
}

void list_header(QPainter& p, const QSize& size) {
  p.fillRect(QRect(QPoint(0, 0), size), colour::soft);
  p.fillRect(0, size.height() - 1, size.width(), 1, QColor(200, 218, 210));
}

void list_split(QPainter& p, const QSize& size) {
  list_header(p, size);
  p.fillRect(0, 5, size.width(), size.height() - 11, QColor(200, 218, 210));
}

}  // namespace art
