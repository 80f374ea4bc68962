// A read-only hex view of a byte buffer, for the file preview. Each row shows
// 16 bytes: the address of its first byte, the bytes as hex digits, then as
// characters (printable ASCII as is, every other byte as '.'):
//
//   00000010  48 65 6C 6C 6F 00 01 02  03 04 05 06 07 08 09 0A  Hello...........
//
// Only the rows in sight are laid out and painted, so a buffer of many MiB
// shows at once. The view has a caret byte and a selection of bytes, made
// with the mouse (in the hex or the character column) or with Shift and the
// movement keys; Copy (Ctrl+C or the context menu) puts the selection on the
// clipboard as the text of the column it was made in and as raw bytes.
//
// A selection runs from the byte where it began (the anchor) to the caret
// byte, both included, the way cells are selected in a table: a click
// selects the byte clicked, a drag or Shift+click the bytes from there to
// the mouse, Shift+Right from byte 0 bytes 0 and 1. A movement key without
// Shift moves the caret and clears the selection.
#pragma once

#include <QAbstractScrollArea>
#include <QByteArray>
#include <QRegion>
#include <QString>

// Bytes per row and the layout of a row's text, in character cells.
namespace hex_row {
constexpr int kBytes = 16;
// Text columns between the address and the first hex byte, and between the
// hex bytes and the characters.
constexpr int kColumnGap = 2;
// Width of the hex bytes: "HH " per byte, one blank more after the 8th, no
// blank after the last.
constexpr int kHexWidth = kBytes * 3;
// The row's cell where byte `index` (0..15) of the row starts.
constexpr int hex_cell(int address_digits, int index) {
  return address_digits + kColumnGap + index * 3 + (index >= kBytes / 2 ? 1 : 0);
}
constexpr int char_cell(int address_digits, int index) {
  return address_digits + kColumnGap + kHexWidth + kColumnGap + index;
}
constexpr int row_width(int address_digits) { return char_cell(address_digits, kBytes); }
}  // namespace hex_row

// Upper-case hex digits needed for the largest address of a buffer of this
// length (its last byte's offset), at least 4.
int hex_address_digits(qint64 length);
// The text of a row: the address zero-padded to `address_digits`, the hex
// bytes and the characters at the cells of hex_row. A short last row is
// padded with blanks up to its characters. Empty for a row past the end.
QString hex_row_text(const QByteArray& data, qint64 row, int address_digits);

class CHexEditBase : public QAbstractScrollArea {
  Q_OBJECT
 public:
  // The column a selection was made in: it decides the text that Copy gives.
  enum class Column { kHex, kChars };
  // Clipboard format of the raw bytes that Copy puts beside the text.
  static constexpr char kBinaryMimeType[] = "application/x-binarydata";

  explicit CHexEditBase(QWidget* parent = nullptr);

  // Shows a copy of the data from its start (shared the Qt way: a buffer from
  // QByteArray::fromRawData must outlive the view); the caret is put on the
  // first byte and the selection cleared.
  void set_data(const QByteArray& data);
  const QByteArray& data() const { return data_; }

  // The view never edits; the flag is kept for its owners.
  void set_read_only(bool read_only) { read_only_ = read_only; }
  bool read_only() const { return read_only_; }

  // Selects `length` bytes from `start` (clipped to the data) and puts the
  // caret on the last of them; a length of 0 clears the selection and puts
  // the caret at `start`. The view scrolls to the caret.
  void select(qint64 start, qint64 length);
  QByteArray selected_bytes() const;
  qint64 selection_start() const { return selection_start_; }
  qint64 selection_length() const { return selection_length_; }
  Column selection_column() const { return selection_column_; }

  // The byte the keyboard moves (0 for an empty buffer).
  qint64 caret() const { return caret_; }
  // The first row in sight.
  qint64 top_row() const { return top_row_; }
  int address_digits() const { return address_digits_; }
  // Where a byte's cells of a column are in the viewport; empty when there is
  // no such byte or its row is out of sight.
  QRect cell_rect(qint64 byte, Column column) const;

  // Puts the selection on the clipboard; does nothing without a selection.
  void copy() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // A byte under a point of the viewport and the column it was found in.
  struct Hit {
    qint64 byte;
    Column column;
  };

  qint64 row_count() const;
  // Rows that fit wholly in the viewport, at least 1.
  int visible_rows() const;
  qint64 last_top_row() const;
  void update_metrics();
  void update_scroll_bars();
  void set_top_row(qint64 row);
  void scroll_to_caret();

  // The caret byte a movement key leads to, or -1 for another key.
  qint64 caret_after_key(const QKeyEvent& event) const;
  void move_caret(qint64 byte, bool extend_selection);
  void select_between(qint64 anchor, qint64 caret);
  // `column` set: the byte of that column nearest to the point (for dragging).
  Hit hit_test(QPoint point, const Column* column = nullptr) const;

  qreal cell_left(int cell) const;
  void paint_row(QPainter& painter, qint64 row, qreal top) const;
  void paint_row_text(QPainter& painter, const QString& text, qreal top) const;
  // The row's selected hex and character cells; empty when none is selected.
  QRegion selected_cells(qint64 row) const;
  void paint_caret(QPainter& painter) const;

  QByteArray data_;
  bool read_only_ = true;
  int address_digits_ = 4;

  qint64 caret_ = 0;
  // The byte the selection grows from: where it was started.
  qint64 anchor_ = 0;
  qint64 selection_start_ = 0;
  qint64 selection_length_ = 0;
  Column selection_column_ = Column::kHex;

  qint64 top_row_ = 0;
  // Rows per scroll bar step: more than 1 only when the rows exceed an int.
  qint64 rows_per_step_ = 1;
  bool moving_scroll_bar_ = false;
  int wheel_remainder_ = 0;

  // Font metrics: a character cell, the baseline within a row, and whether
  // every printable ASCII character fills exactly one cell (then a row is
  // drawn as one text, else character by character).
  qreal cell_width_ = 1;
  int row_height_ = 1;
  int ascent_ = 0;
  bool uniform_pitch_ = true;
};
