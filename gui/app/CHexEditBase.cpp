/*
 * Draws a byte buffer as rows of address, hex pairs and characters, and lets the user move a
 * caret, select and copy. Layout is counted in character cells: hex_row_text() puts each character
 * at its cell's index, cell_left() turns a cell into pixels, and hit_test() goes back from a pixel
 * to a byte. Keys and mouse set anchor_ and caret_, from which select_between() derives the
 * selection. top_row_ holds the vertical position; the scroll bar is a possibly coarser copy, and
 * moving_scroll_bar_ tells the view's own moves from the user's. Metrics must be known before the
 * scroll bars are updated.
 */
#include "CHexEditBase.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <cmath>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// Blank pixels left of the address.
constexpr int kLeftMargin = 4;
// angleDelta() of one wheel notch.
constexpr int kWheelNotch = 120;

// Printable ASCII stands for itself, any other byte for a dot, so every byte takes exactly one
// cell.
QChar shown_char(uchar byte) { return byte >= 0x20 && byte <= 0x7E ? QChar(byte) : QChar(u'.'); }

// "4A 46 49 46": two digits a byte, a blank between bytes.
QString hex_text(const QByteArray& bytes) {
  QString text;
  text.reserve(bytes.size() * 3);
  for (const char byte : bytes) {
    if (!text.isEmpty()) text += u' ';
    // Without the cast a byte from 0x80 up could be negative where char is signed, and would index
    // before the table.
    text += QChar(kHexDigits[static_cast<uchar>(byte) >> 4]);
    text += QChar(kHexDigits[static_cast<uchar>(byte) & 0xF]);
  }
  return text;
}

// Loses information: bytes 00 and 2E both give a dot. That is why copy() adds the raw bytes beside
// the text.
QString char_text(const QByteArray& bytes) {
  QString text;
  text.reserve(bytes.size());
  for (const char byte : bytes) text += shown_char(static_cast<uchar>(byte));
  return text;
}

// Floor division, also for a point left of or above the view.
qint64 cells_before(qreal offset, qreal cell) { return static_cast<qint64>(std::floor(offset / cell)); }

}  // namespace

// Counts the digits of the last offset, not of the length: 65536 bytes end at FFFF and need 4
// digits, 65537 end at 10000 and need 5. The limit of 16 digits, tested first, keeps the shift
// below 64 bits.
int hex_address_digits(qint64 length) {
  const quint64 largest = length > 1 ? static_cast<quint64>(length - 1) : 0;
  int digits = 1;
  while (digits < 16 && (largest >> (4 * digits)) != 0) ++digits;
  return std::max(digits, 4);
}

// Returns an empty string for a row outside the data. A last row that is not full ends after its
// last character: with kBytes + 4 bytes, row 1 holds 4.
QString hex_row_text(const QByteArray& data, qint64 row, int address_digits) {
  const qint64 first = row * hex_row::kBytes;
  if (row < 0 || first >= data.size()) return {};
  const int count = static_cast<int>(std::min<qint64>(hex_row::kBytes, data.size() - first));
  // Starts as blanks, so the gaps between address, hex pairs and characters need no writing and
  // the later columns keep their cells.
  QString text(hex_row::char_cell(address_digits, count), u' ');
  for (int i = 0; i < address_digits; ++i)
    text[i] = QChar(kHexDigits[(static_cast<quint64>(first) >> (4 * (address_digits - 1 - i))) & 0xF]);
  for (int i = 0; i < count; ++i) {
    const auto byte = static_cast<uchar>(data[first + i]);
    const int hex = hex_row::hex_cell(address_digits, i);
    text[hex] = QChar(kHexDigits[byte >> 4]);
    text[hex + 1] = QChar(kHexDigits[byte & 0xF]);
    text[hex_row::char_cell(address_digits, i)] = shown_char(byte);
  }
  return text;
}

CHexEditBase::CHexEditBase(QWidget* parent) : QAbstractScrollArea(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // Must come first: the scroll bars are computed from the row height and cell width set here.
  update_metrics();
  update_scroll_bars();
}

void CHexEditBase::set_data(const QByteArray& data) {
  data_ = data;
  // Needed before update_scroll_bars(), since the number of address digits sets the row width.
  address_digits_ = hex_address_digits(data_.size());
  caret_ = anchor_ = 0;
  selection_start_ = selection_length_ = 0;
  selection_column_ = Column::kHex;
  top_row_ = 0;
  update_scroll_bars();
  viewport()->update();
}

// Clamps to the data: with 10 bytes, select(8, 5) selects bytes 8 and 9. A length of 0 clears the
// selection and just places the caret, at the last byte at most, or at 0 when there is no data.
// The column that copy() goes by is left as it was.
void CHexEditBase::select(qint64 start, qint64 length) {
  const qint64 size = data_.size();
  start = std::clamp<qint64>(start, 0, size);
  length = std::clamp<qint64>(length, 0, size - start);
  if (length == 0) {
    caret_ = anchor_ = std::min(start, std::max<qint64>(size - 1, 0));
    selection_start_ = selection_length_ = 0;
  } else {
    anchor_ = start;
    // The caret is on the last selected byte, not one past it.
    caret_ = start + length - 1;
    select_between(anchor_, caret_);
  }
  scroll_to_caret();
  viewport()->update();
}

QByteArray CHexEditBase::selected_bytes() const { return data_.mid(selection_start_, selection_length_); }

void CHexEditBase::copy() const {
  // Leaves the clipboard's present content alone when nothing is selected.
  if (selection_length_ == 0) return;
  const QByteArray bytes = selected_bytes();
  auto* mime = new QMimeData;
  // The text follows the column last clicked, hex pairs or characters.
  mime->setText(selection_column_ == Column::kHex ? hex_text(bytes) : char_text(bytes));
  mime->setData(QString::fromLatin1(kBinaryMimeType), bytes);
  // The clipboard takes ownership of the mime object.
  QGuiApplication::clipboard()->setMimeData(mime);
}

// Layout and scrolling.

qint64 CHexEditBase::row_count() const { return (data_.size() + hex_row::kBytes - 1) / hex_row::kBytes; }

// Counts whole rows, and at least one even in a view lower than a row, so paging still moves.
int CHexEditBase::visible_rows() const { return std::max(1, viewport()->height() / row_height_); }

// The highest top row that still fills the view: 100 rows with 20 visible give 80. Data shorter
// than the view gives 0.
qint64 CHexEditBase::last_top_row() const { return std::max<qint64>(0, row_count() - visible_rows()); }

QRect CHexEditBase::cell_rect(qint64 byte, Column column) const {
  const qint64 row = byte / hex_row::kBytes;
  // The row at top_row_ + visible_rows() is let through because it may be partly visible at the
  // bottom. Bytes outside the data or the view give an empty rectangle, which paint_caret() relies
  // on.
  if (byte < 0 || byte >= data_.size() || row < top_row_ || row > top_row_ + visible_rows()) return {};
  const int index = static_cast<int>(byte % hex_row::kBytes);
  const bool hex = column == Column::kHex;
  const int first = hex ? hex_row::hex_cell(address_digits_, index) : hex_row::char_cell(address_digits_, index);
  const int end = first + (hex ? 2 : 1);
  const qreal top = static_cast<qreal>((row - top_row_) * row_height_);
  // Cell widths may be fractions; rounding outwards keeps the edges of the glyphs covered.
  return QRectF(cell_left(first), top, cell_left(end) - cell_left(first), row_height_).toAlignedRect();
}

qreal CHexEditBase::cell_left(int cell) const {
  return kLeftMargin + cell * cell_width_ - horizontalScrollBar()->value();
}

// Makes a cell as wide as the widest printable ASCII character. If '0' is 7 wide and 'W' 11, cells
// become 11 wide and uniform_pitch_ turns false, so paint_row_text() places characters one by one.
void CHexEditBase::update_metrics() {
  const QFontMetricsF metrics(font());
  cell_width_ = metrics.horizontalAdvance(QLatin1Char('0'));
  uniform_pitch_ = true;
  for (char c = 0x20; c <= 0x7E; ++c) {
    const qreal advance = metrics.horizontalAdvance(QLatin1Char(c));
    if (std::abs(advance - cell_width_) < 0.01) continue;
    uniform_pitch_ = false;
    cell_width_ = std::max(cell_width_, advance);
  }
  // Width and height are kept at 1 or more because hit_test() and visible_rows() divide by them.
  cell_width_ = std::max<qreal>(cell_width_, 1);
  row_height_ = std::max(1, static_cast<int>(std::ceil(metrics.height())));
  ascent_ = static_cast<int>(std::ceil(metrics.ascent()));
}

void CHexEditBase::update_scroll_bars() {
  const qint64 last_top = last_top_row();
  // A scroll bar counts in int: beyond that, one of its steps is several rows.
  rows_per_step_ = last_top / INT_MAX + 1;
  // A taller view or shorter data lowers the last top row, so the position may have to be pulled
  // back.
  top_row_ = std::min(top_row_, last_top);
  // Changing the range or value can call scrollContentsBy(); the flag stops it from replacing
  // top_row_ with the bar's rounded position.
  moving_scroll_bar_ = true;
  QScrollBar* rows = verticalScrollBar();
  // With a last top row of 3,000,000,000, rows_per_step_ is 2 and the range ends at 1,500,000,000,
  // which fits an int.
  rows->setRange(0, static_cast<int>(last_top / rows_per_step_));
  rows->setSingleStep(1);
  rows->setPageStep(static_cast<int>(std::max<qint64>(1, visible_rows() / rows_per_step_)));
  rows->setValue(static_cast<int>(top_row_ / rows_per_step_));
  moving_scroll_bar_ = false;

  const int content_width =
      static_cast<int>(std::ceil(2 * kLeftMargin + hex_row::row_width(address_digits_) * cell_width_));
  QScrollBar* columns = horizontalScrollBar();
  columns->setRange(0, std::max(0, content_width - viewport()->width()));
  columns->setSingleStep(static_cast<int>(std::ceil(cell_width_)));
  columns->setPageStep(viewport()->width());
}

// With two rows per step, row 7 sets the bar to 3, which would read back as row 6; the flag keeps
// 7. The explicit update is needed because the bar reports nothing when its value stays the same.
void CHexEditBase::set_top_row(qint64 row) {
  top_row_ = std::clamp<qint64>(row, 0, last_top_row());
  moving_scroll_bar_ = true;
  verticalScrollBar()->setValue(static_cast<int>(top_row_ / rows_per_step_));
  moving_scroll_bar_ = false;
  viewport()->update();
}

// Scrolls no further than needed. With 20 visible rows from row 0, a caret in row 30 makes row 11
// the top, so row 30 is the last whole row shown.
void CHexEditBase::scroll_to_caret() {
  const qint64 row = caret_ / hex_row::kBytes;
  if (row < top_row_) {
    set_top_row(row);
  } else if (row >= top_row_ + visible_rows()) {
    set_top_row(row - visible_rows() + 1);
  }
}

void CHexEditBase::scrollContentsBy(int, int) {
  // The scroll bar was moved by the user: it leads. Moved by the view, the
  // rows are already set (and finer than its steps).
  if (!moving_scroll_bar_)
    top_row_ = std::min(static_cast<qint64>(verticalScrollBar()->value()) * rows_per_step_, last_top_row());
  viewport()->update();
}

void CHexEditBase::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  update_scroll_bars();
}

void CHexEditBase::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() != QEvent::FontChange) return;
  update_metrics();
  update_scroll_bars();
  viewport()->update();
}

void CHexEditBase::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  // Mostly sideways movement is left to the base class, for the horizontal bar.
  if (std::abs(delta.x()) > std::abs(delta.y())) {
    QAbstractScrollArea::wheelEvent(event);
    return;
  }
  // Fine-grained wheels send parts of a notch: they add up.
  wheel_remainder_ += delta.y();
  // Three turns of 50 add up to 150: one notch is used and 30 stays for the next event. Division
  // truncates towards zero, so turning down works the same with negative values.
  const int notches = wheel_remainder_ / kWheelNotch;
  wheel_remainder_ -= notches * kWheelNotch;
  // A positive delta means turning up, towards lower rows, hence the subtraction.
  if (notches != 0) set_top_row(top_row_ - static_cast<qint64>(notches) * QApplication::wheelScrollLines());
  event->accept();
}

// Caret and selection.

qint64 CHexEditBase::caret_after_key(const QKeyEvent& event) const {
  const qint64 last = std::max<qint64>(data_.size() - 1, 0);
  const qint64 row_start = caret_ - caret_ % hex_row::kBytes;
  const bool whole_buffer = event.modifiers() & Qt::ControlModifier;
  // Above the first row the caret keeps its column; below the last byte it
  // stops there.
  const auto by_rows = [&](qint64 rows) {
    const qint64 target = caret_ + rows * hex_row::kBytes;
    // PageUp by 20 rows from column 5 of row 2 would land before the data, so it goes to byte 5.
    return target < 0 ? caret_ % hex_row::kBytes : std::min(target, last);
  };
  switch (event.key()) {
    case Qt::Key_Left: return std::max<qint64>(caret_ - 1, 0);
    case Qt::Key_Right: return std::min(caret_ + 1, last);
    case Qt::Key_Up: return by_rows(-1);
    case Qt::Key_Down: return by_rows(1);
    case Qt::Key_PageUp: return by_rows(-visible_rows());
    case Qt::Key_PageDown: return by_rows(visible_rows());
    case Qt::Key_Home: return whole_buffer ? 0 : row_start;
    case Qt::Key_End: return whole_buffer ? last : std::min(row_start + hex_row::kBytes - 1, last);
    // No valid target is negative, so -1 tells keyPressEvent() to pass the key on.
    default: return -1;
  }
}

void CHexEditBase::move_caret(qint64 byte, bool extend_selection) {
  if (data_.isEmpty()) return;
  // Must run before caret_ changes: a new selection begins at the old caret byte. From byte 5,
  // Shift+Right selects bytes 5 and 6.
  if (extend_selection && selection_length_ == 0) anchor_ = caret_;
  caret_ = byte;
  if (extend_selection) {
    select_between(anchor_, caret_);
  } else {
    anchor_ = caret_;
    selection_start_ = selection_length_ = 0;
  }
  scroll_to_caret();
  viewport()->update();
}

// Both ends are included and may come in either order: anchor 9 and caret 6 give start 6 and
// length 4. A selection made here is therefore never empty.
void CHexEditBase::select_between(qint64 anchor, qint64 caret) {
  selection_start_ = std::min(anchor, caret);
  selection_length_ = std::abs(caret - anchor) + 1;
}

void CHexEditBase::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    copy();
    event->accept();
    return;
  }
  const qint64 target = caret_after_key(*event);
  if (target < 0) {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  move_caret(target, event->modifiers() & Qt::ShiftModifier);
  event->accept();
}

// Needs data: with none, the upper bound for the row would be -1, below the lower one, which
// std::clamp does not allow; both mouse handlers check first. A given column overrides the one
// under the point. Points outside the view give rows outside it, which is what lets a drag scroll.
CHexEditBase::Hit CHexEditBase::hit_test(QPoint point, const Column* column) const {
  const qint64 cell = cells_before(point.x() - cell_left(0), cell_width_);
  const qint64 row = std::clamp<qint64>(top_row_ + cells_before(point.y(), row_height_), 0, row_count() - 1);
  const int first_hex = hex_row::hex_cell(address_digits_, 0);
  const int first_char = hex_row::char_cell(address_digits_, 0);
  // Left of the characters' gap is the hex column, from the gap on the characters.
  Hit hit{0, cell < first_char - 1 ? Column::kHex : Column::kChars};
  if (column != nullptr) hit.column = *column;
  int index = 0;
  if (hit.column == Column::kHex) {
    // Byte i starts 3 * i cells in (one more from the 9th byte on) and is two
    // wide, so a third of the offset gives it for both its cells; a blank
    // between two bytes goes to one of them.
    const qint64 offset = std::max<qint64>(cell - first_hex, 0);
    // Offsets 3 and 4 are byte 1's digits and give 1, as does the blank at 5. Byte 8, moved by the
    // extra blank, has 25 and 26, which still give 8.
    index = static_cast<int>(std::min<qint64>(offset / 3, hex_row::kBytes - 1));
  } else {
    index = static_cast<int>(std::clamp<qint64>(cell - first_char, 0, hex_row::kBytes - 1));
  }
  // A point right of a short last row's end gives the last byte.
  hit.byte = std::min(row * hex_row::kBytes + index, static_cast<qint64>(data_.size()) - 1);
  return hit;
}

void CHexEditBase::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  setFocus(Qt::MouseFocusReason);
  event->accept();
  // Checked after taking the focus, so an empty view can still be focused by a click.
  if (data_.isEmpty()) return;
  const Hit hit = hit_test(event->position().toPoint());
  // Shift extends the selection there is; a plain click selects the byte.
  if (!(event->modifiers() & Qt::ShiftModifier) || selection_length_ == 0) anchor_ = hit.byte;
  caret_ = hit.byte;
  // Decides what copy() puts in the text and keeps a following drag in this column.
  selection_column_ = hit.column;
  select_between(anchor_, caret_);
  scroll_to_caret();
  viewport()->update();
}

void CHexEditBase::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || data_.isEmpty()) return;
  // The drag stays in the column it began in; past the view's edge it scrolls.
  caret_ = hit_test(event->position().toPoint(), &selection_column_).byte;
  // anchor_ stays where the press set it, so dragging back across it turns the selection round.
  select_between(anchor_, caret_);
  scroll_to_caret();
  viewport()->update();
}

void CHexEditBase::contextMenuEvent(QContextMenuEvent* event) {
  // The menu and its actions live just for this call; at other times the copy key is handled by
  // keyPressEvent().
  QMenu menu(this);
  QAction* copy_action = menu.addAction(QStringLiteral("Copy"), this, [this] { copy(); });
  copy_action->setShortcut(QKeySequence::Copy);
  copy_action->setEnabled(selection_length_ > 0);
  // The view never edits.
  QAction* paste_action = menu.addAction(QStringLiteral("Paste"));
  paste_action->setShortcut(QKeySequence::Paste);
  paste_action->setEnabled(false);
  menu.exec(event->globalPos());
}

// Painting.

void CHexEditBase::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), palette().color(QPalette::Base));
  painter.setFont(font());
  const qint64 rows = row_count();
  const int height = viewport()->height();
  // Goes on while a row's top is inside the view, so a partly visible bottom row is painted too.
  for (qint64 row = top_row_; row < rows && (row - top_row_) * row_height_ < height; ++row)
    paint_row(painter, row, static_cast<qreal>((row - top_row_) * row_height_));
  // Drawn last, or the highlight of a selected row would cover it.
  paint_caret(painter);
}

void CHexEditBase::paint_row(QPainter& painter, qint64 row, qreal top) const {
  const QString text = hex_row_text(data_, row, address_digits_);
  const QRegion selected = selected_cells(row);
  for (const QRect& cells : selected) painter.fillRect(cells, palette().color(QPalette::Highlight));
  painter.setPen(palette().color(QPalette::Text));
  paint_row_text(painter, text, top);
  if (selected.isEmpty()) return;
  // The selected cells again, in the selection's text colour.
  painter.setClipRegion(selected);
  painter.setPen(palette().color(QPalette::HighlightedText));
  paint_row_text(painter, text, top);
  // Otherwise the rows painted after this one would be clipped to its selection.
  painter.setClipping(false);
}

void CHexEditBase::paint_row_text(QPainter& painter, const QString& text, qreal top) const {
  const qreal baseline = top + ascent_;
  if (uniform_pitch_) {
    // With equal advances one call puts every character on its cell; otherwise the loop below
    // gives each its own position.
    painter.drawText(QPointF(cell_left(0), baseline), text);
    return;
  }
  for (int i = 0; i < text.size(); ++i)
    if (text[i] != u' ') painter.drawText(QPointF(cell_left(i), baseline), QString(text[i]));
}

QRegion CHexEditBase::selected_cells(qint64 row) const {
  const qint64 row_first = row * hex_row::kBytes;
  const qint64 first = std::max(selection_start_, row_first);
  // Turns the exclusive ends into the last included byte. For a row the selection does not touch,
  // last falls below first and the region is empty.
  const qint64 last = std::min(selection_start_ + selection_length_, row_first + hex_row::kBytes) - 1;
  if (selection_length_ == 0 || first > last) return {};
  // Both bytes are in the same row, so uniting their cells also covers the blanks between them:
  // for bytes 2 to 4, from the first digit of 2 to the last of 4. The characters are a separate
  // rectangle, leaving the gap between the columns plain.
  QRegion selected(cell_rect(first, Column::kHex).united(cell_rect(last, Column::kHex)));
  selected += cell_rect(first, Column::kChars).united(cell_rect(last, Column::kChars));
  return selected;
}

void CHexEditBase::paint_caret(QPainter& painter) const {
  // Outlined in both columns, in a fainter colour while the keyboard focus is elsewhere.
  painter.setPen(palette().color(hasFocus() ? QPalette::Text : QPalette::Mid));
  painter.setBrush(Qt::NoBrush);
  for (const Column column : {Column::kHex, Column::kChars}) {
    const QRect cells = cell_rect(caret_, column);
    // drawRect() with a one-pixel pen reaches one pixel past the width and height, so the outline
    // is drawn one smaller to stay in its cells.
    if (!cells.isEmpty()) painter.drawRect(cells.adjusted(0, 0, -1, -1));
  }
}
