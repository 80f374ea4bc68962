// The file list of the results page: a report-style list (one item per row,
// no tree decoration) with the skinned header CHeaderCtrlEx, per-pixel
// scrolling, a settable row height, sorting by header clicks and per-row
// text colours keyed by the row's item data.
//
// Built on QTreeWidget rather than QTableWidget: a row is one item that
// carries its check box, its item data and all its column texts, so sorting
// moves whole rows and the owner keeps one pointer per row.
#pragma once

#include <QColor>
#include <QTreeWidget>
#include <cstdint>
#include <optional>

class CHeaderCtrlEx;

class CListCtrlEx : public QTreeWidget {
  Q_OBJECT
 public:
  // Role of column 0 holding the row's item data (a pointer-sized value).
  static constexpr int kItemDataRole = Qt::UserRole;

  explicit CListCtrlEx(QWidget* parent = nullptr);

  CHeaderCtrlEx* header_ex() const { return header_; }

  static std::intptr_t item_data(const QTreeWidgetItem* row);
  static void set_item_data(QTreeWidgetItem* row, std::intptr_t data);

  // 0 = the default height.
  void set_row_height(int height);
  int row_height() const { return row_height_; }

  // The column whose texts are sizes ("900 KB"); -1 for none. Default 1.
  void set_size_column(int column) { size_column_ = column; }
  int size_column() const { return size_column_; }

  int sort_column() const { return sort_column_; }
  bool sort_ascending() const { return sort_ascending_; }
  // What a click on a column header does: pick the column (the current one
  // again toggles the direction, another starts ascending), tell the parent
  // (kListSorting, wparam = column, lparam = 1 ascending / 0 descending),
  // then sort the rows.
  void sort_by_column(int column);

  // Three-way comparison of two size texts "<number> <unit>": the unit rank
  // first (BYTE/BYTES/B 1, KB 2, MB 3, GB 4, anything else 5, any case),
  // then the number. Returns <0, 0 or >0.
  static int compare_sizes(const QString& left, const QString& right);

  // Process-wide text colours of rows, keyed by item data (GUI thread only).
  static void set_row_colour(std::intptr_t data, const QColor& colour);
  static void remove_row_colour(std::intptr_t data);
  static void clear_row_colours();
  static std::optional<QColor> row_colour(std::intptr_t data);

  // Colours of the first selected row.
  // Dark red on the skin's pale green: the selected row stays readable,
  // deleted files' red included.
  static QColor first_selected_text() { return QColor(125, 0, 0); }
  static QColor first_selected_background() { return QColor(200, 228, 214); }

 protected:
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  void sort_rows();
  int first_selected_row() const;

  CHeaderCtrlEx* header_;
  int row_height_ = 0;
  int size_column_ = 1;
  int sort_column_ = -1;
  bool sort_ascending_ = true;
};
