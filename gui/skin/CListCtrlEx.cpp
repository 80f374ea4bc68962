/*
 * Implements a flat list that sorts its own rows and colours them while drawing. A header click
 * runs sort_by_column, which settles column and direction, notifies the parent and then has
 * sort_rows take out, order and put back the items. Row colours live in one table shared by all
 * lists of the process, and drawRow looks them up through the item data in column 0. The first
 * selected row has its own colours, which take precedence over that table.
 */
#include "CListCtrlEx.h"

#include "CHeaderCtrlEx.h"
#include "window_message.h"

#include <QStyledItemDelegate>
#include <algorithm>
#include <unordered_map>
#include <vector>

namespace {

// Created on first use and not locked. Entries stay until they are removed, so a key used again
// for another row brings its old colour along.
std::unordered_map<std::intptr_t, QColor>& row_colours() {
  static std::unordered_map<std::intptr_t, QColor> colours;
  return colours;
}

// Gives every row the list's row height when one is set.
class RowHeightDelegate : public QStyledItemDelegate {
 public:
  explicit RowHeightDelegate(const CListCtrlEx* list)
      : QStyledItemDelegate(const_cast<CListCtrlEx*>(list)), list_(list) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize hint = QStyledItemDelegate::sizeHint(option, index);
    if (list_->row_height() > 0) hint.setHeight(list_->row_height());
    return hint;
  }

 private:
  const CListCtrlEx* list_;
};

int unit_rank(const QString& unit) {
  const QString upper = unit.toUpper();
  if (upper == "BYTE" || upper == "BYTES" || upper == "B") return 1;
  if (upper == "KB") return 2;
  if (upper == "MB") return 3;
  if (upper == "GB") return 4;
  // An empty or unknown unit ranks last, so a bare "900" sorts after "2 GB" in ascending order.
  return 5;
}

struct SizeText {
  double number;
  int rank;
};

// "<number> <unit>", split at the first blank; an unreadable number is 0.
SizeText parse_size(const QString& text) {
  const QString trimmed = text.trimmed();
  const qsizetype blank = trimmed.indexOf(' ');
  const QString number = blank < 0 ? trimmed : trimmed.left(blank);
  const QString unit = blank < 0 ? QString() : trimmed.mid(blank + 1).trimmed();
  bool ok = false;
  const double value = number.toDouble(&ok);
  return {ok ? value : 0.0, unit_rank(unit)};
}

}  // namespace

CListCtrlEx::CListCtrlEx(QWidget* parent) : QTreeWidget(parent), header_(new CHeaderCtrlEx(this)) {
  setHeader(header_);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  // The list sorts itself; Qt's own sorting would also switch header clicks off.
  setSortingEnabled(false);
  // sectionClicked is emitted only for clickable sections, and a plain QHeaderView starts with
  // them off.
  header_->setSectionsClickable(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setItemDelegate(new RowHeightDelegate(this));
  connect(header_, &QHeaderView::sectionClicked, this, &CListCtrlEx::sort_by_column);
}

std::intptr_t CListCtrlEx::item_data(const QTreeWidgetItem* row) {
  // A null row and a row without data both give 0, so a colour stored under key 0 applies to every
  // row without item data.
  return row != nullptr ? static_cast<std::intptr_t>(row->data(0, kItemDataRole).toLongLong()) : 0;
}

void CListCtrlEx::set_item_data(QTreeWidgetItem* row, std::intptr_t data) {
  if (row != nullptr) row->setData(0, kItemDataRole, static_cast<qlonglong>(data));
}

void CListCtrlEx::set_row_height(int height) {
  row_height_ = height > 0 ? height : 0;
  // Uniform row heights are cached; resetting the layout re-measures them.
  scheduleDelayedItemsLayout();
}

void CListCtrlEx::sort_by_column(int column) {
  if (column < 0 || column >= columnCount()) return;
  // Clicks on columns 2, 2 and 1 give ascending, descending, ascending. The start value -1 matches
  // no valid column, so the first click sorts ascending.
  sort_ascending_ = column == sort_column_ ? !sort_ascending_ : true;
  sort_column_ = column;
  // Sent after the new state is stored and before any row moves.
  skin::send_message(parentWidget(), skin::kListSorting, column, sort_ascending_ ? 1 : 0);
  sort_rows();
}

int CListCtrlEx::compare_sizes(const QString& left, const QString& right) {
  const SizeText a = parse_size(left);
  const SizeText b = parse_size(right);
  // The unit decides before the number and nothing is converted: "900 KB" comes before "1 MB", and
  // so does "2000 KB".
  if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
  if (a.number != b.number) return a.number < b.number ? -1 : 1;
  return 0;
}

void CListCtrlEx::sort_rows() {
  const int column = sort_column_;
  const bool by_size = column == size_column_;
  const bool ascending = sort_ascending_;
  // Taking rows out clears the current item and the selection, so both are remembered here. Slots
  // on those signals can run while the list is partly empty.
  QTreeWidgetItem* current = currentItem();
  const QList<QTreeWidgetItem*> selected = selectedItems();

  std::vector<QTreeWidgetItem*> rows;
  // A taken item belongs to the caller until addTopLevelItem hands it back. The pointers stay
  // valid, so owners may keep theirs across a sort.
  rows.reserve(static_cast<size_t>(topLevelItemCount()));
  while (topLevelItemCount() > 0) rows.push_back(takeTopLevelItem(0));
  std::stable_sort(rows.begin(), rows.end(), [&](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
    const QString left = a->text(column);
    const QString right = b->text(column);
    const int order = by_size ? compare_sizes(left, right) : QString::compare(left, right, Qt::CaseInsensitive);
    // Equal rows must give false in both directions, as std::stable_sort requires; they then keep
    // their previous order.
    return ascending ? order < 0 : order > 0;
  });
  for (QTreeWidgetItem* row : rows) addTopLevelItem(row);

  // NoUpdate moves the current item without touching the selection. Rows can be selected again
  // only once they are back in the list.
  if (current != nullptr) setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
  for (QTreeWidgetItem* row : selected) row->setSelected(true);
}

// Changes the table alone; a list already on screen shows the colour at its next repaint.
void CListCtrlEx::set_row_colour(std::intptr_t data, const QColor& colour) { row_colours()[data] = colour; }

void CListCtrlEx::remove_row_colour(std::intptr_t data) { row_colours().erase(data); }

void CListCtrlEx::clear_row_colours() { row_colours().clear(); }

std::optional<QColor> CListCtrlEx::row_colour(std::intptr_t data) {
  const auto found = row_colours().find(data);
  if (found == row_colours().end()) return std::nullopt;
  return found->second;
}

int CListCtrlEx::first_selected_row() const {
  // Called for every row drawn: walk the selection's ranges, not its rows.
  int first = -1;
  // Ranges come in no row order: with 7..9 and 2..3 the result is 2. No selection gives -1, which
  // equals no drawn row.
  for (const QItemSelectionRange& range : selectionModel()->selection())
    if (!range.parent().isValid() && (first < 0 || range.top() < first)) first = range.top();
  return first;
}

void CListCtrlEx::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem row_option = option;
  if (index.row() == first_selected_row()) {
    row_option.palette.setColor(QPalette::Highlight, first_selected_background());
    row_option.palette.setColor(QPalette::HighlightedText, first_selected_text());
    row_option.palette.setColor(QPalette::Text, first_selected_text());
  } else if (const auto colour = row_colour(item_data(itemFromIndex(index.siblingAtColumn(0))))) {
    row_option.palette.setColor(QPalette::Text, *colour);
    // Set for the selected state too, so a row keeps its colour when it is selected but is not the
    // first.
    row_option.palette.setColor(QPalette::HighlightedText, *colour);
  }
  QTreeWidget::drawRow(painter, row_option, index);
}
