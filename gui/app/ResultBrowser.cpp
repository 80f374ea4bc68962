/*
 * Fills the results page's browser and keeps the chosen tree group, the page of rows and the ticks
 * in step. A click on a tree item goes through select_group(), which counts the group's files,
 * then show_page() and fill_rows(), which walks the group again past the earlier pages. Search
 * matches use the same list, with searching_view_ choosing the source. Ticks live in two places,
 * on tree items and in ticked_rows_, and checked_files() merges them for the totals. Tree and
 * header ticks arrive through customEvent(). Nodes are taken in only after reset() has been given
 * a result, and finish() then shows the counts.
 */
#include "ResultBrowser.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QIntValidator>
#include <QLineEdit>
#include <QTreeWidgetItem>
#include <algorithm>

#include "CHeaderCtrlEx.h"
#include "CImageButton.h"
#include "CListCtrlEx.h"
#include "CNoFlashStatic.h"
#include "CPageCtrl.h"
#include "CPagedThumbViewerDlg.h"
#include "CPreviewPaneDlg.h"
#include "CTreeCtrlEx.h"
#include "language.h"
#include "found_node.h"
#include "gui_state.h"
#include "operations.h"
#include "result_list.h"
#include "scan_progress_rules.h"
#include "skin_font.h"
#include "text_format.h"
#include "thumbnail_maker.h"
#include "window_message.h"

namespace {

// Places inside the browser, which stands at (0, 64) of the results page.
constexpr int kTabY = 6;
constexpr QRect kTreeBox(11, 35, 208, 465);
constexpr QRect kListBox(226, 35, 758, 465);
// The list starts at x 226, so a width of 538 ends it at 764, where the pane begins.
constexpr int kListBesidePaneWidth = 538;
constexpr QPoint kPanePlace(764, 33);
// Display buttons at the right of the row over the list.
constexpr int kDisplayButtonX[] = {592, 688, 784};
constexpr int kPreviewButtonX = 884;
constexpr int kPagingY = 522;
// The search-results tab over the list, and the summary beside it.
constexpr QPoint kSearchTab(226, 6);
constexpr int kSummaryX = 236;
constexpr int kSummaryBesideTabX = 346;
// The summary stops 6 short of the first display button at 592. Its width is 586 - 236 = 350 alone
// and 586 - 346 = 240 beside the search tab.
constexpr int kSummaryRight = 586;
const QColor kDeletedRow(255, 0, 0);

// Text ids in the order add_row() fills the columns: name, size, date, type, state. The two width
// tables below use the same order.
const int kColumnTexts[] = {2074, 2075, 2076, 2077, 2093};
const int kColumnWidths[] = {240, 90, 150, 170, 90};
// Beside the pane the Type column is hidden (the pane names the type).
constexpr int kTypeColumn = 3;
// These add up to 518 of the narrowed list's 538; the full set above adds up to 740 of 758. The
// zero stands for the hidden column.
const int kColumnWidthsBesidePane[] = {212, 80, 150, 0, 76};

// Keeps one icon per lower-case suffix, so "A.JPG" and "b.jpg" share an entry and names without a
// suffix share the empty one. The statics have no lock around their use, so calls must stay on the
// GUI thread.
QIcon type_icon(const QString& name) {
  static QFileIconProvider icons;
  static QHash<QString, QIcon> by_suffix;
  const QString suffix = QFileInfo(name).suffix().toLower();
  auto it = by_suffix.find(suffix);
  if (it == by_suffix.end()) it = by_suffix.insert(suffix, icons.icon(QFileIconProvider::File));
  return *it;
}

}  // namespace

// The order matters: build_display_controls() connects to list_ and ends in set_display_mode(),
// which resizes it, and show_view() needs the view tabs and the display buttons.
ResultBrowser::ResultBrowser(QWidget* parent, const QString& image_folder)
    : QWidget(parent), views_(make_tree(), make_tree(), make_tree()) {
  build_controls(image_folder);
  build_display_controls(image_folder);
  show_view(kTypeView);
}

void ResultBrowser::build_display_controls(const QString& folder) {
  pictures_ = new ThumbnailMaker(this);
  // Indexed by DisplayMode in the loop below, so the entries must keep the order of that enum, as
  // must kDisplayButtonX.
  const struct {
    const char* image;
    int text;
  } modes[] = {{"btn_Thumbnail.png", 2056}, {"btn_list.png", 2057}, {"btn_pane.png", 2058}};
  for (int mode = kThumbnails; mode <= kDetailsWithPane; ++mode) {
    auto* button = new CImageButton(this);
    button->load_image(folder + QString::fromLatin1(modes[mode].image));
    button->setText(get_text(modes[mode].text));
    button->setCheckable(true);
    button->move(kDisplayButtonX[mode], kTabY);
    connect(button, &QAbstractButton::clicked, this, [this, mode] { set_display_mode(static_cast<DisplayMode>(mode)); });
    display_buttons_[mode] = button;
  }
  preview_ = new CImageButton(this);
  preview_->load_image(folder + QStringLiteral("btn_Preview.png"));
  preview_->setText(get_text(2055));
  preview_->move(kPreviewButtonX, kTabY);
  connect(preview_, &QAbstractButton::clicked, this, [this] {
    if (qv_scan_file_info* node = selected_file()) emit preview_requested(node);
  });

  pane_ = new CPreviewPaneDlg(this, pictures_);
  pane_->move(kPanePlace);
  connect(pane_, &CPreviewPaneDlg::preview_requested, this, &ResultBrowser::preview_requested);
  // A null row means nothing is current; the pane is then given a null node.
  connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* row) {
    pane_->show_file(files_, row != nullptr ? reinterpret_cast<qv_scan_file_info*>(CListCtrlEx::item_data(row)) : nullptr);
  });
  connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* row) {
    emit preview_requested(reinterpret_cast<qv_scan_file_info*>(CListCtrlEx::item_data(row)));
  });

  thumbnails_ = new CPagedThumbViewerDlg(this, folder, pictures_);
  thumbnails_->setGeometry(kListBox);
  connect(thumbnails_, &CPagedThumbViewerDlg::cell_ticked_changed, this, &ResultBrowser::thumbnail_ticked);
  // Goes the same way as the list's header box, so the tick covers the whole group and not just
  // the cells on the page.
  connect(thumbnails_, &CPagedThumbViewerDlg::page_ticked, this,
          [this](bool tick) { header_ticked(tick ? CHeaderCtrlEx::kCheckAll : CHeaderCtrlEx::kCheckNone); });
  connect(thumbnails_, &CPagedThumbViewerDlg::cell_opened, this, &ResultBrowser::preview_requested);
  // Comes last because it touches the buttons, the list, the pane and the thumbnails made above.
  set_display_mode(kDetailsWithPane);
}

void ResultBrowser::set_display_mode(DisplayMode mode) {
  // The fallback is stored in display_mode_, so leaving the search later does not bring the
  // thumbnails back.
  if (mode == kThumbnails && searching_view_) mode = kDetails;
  display_mode_ = mode;
  // A click toggles a checkable button before this runs. Setting all three here keeps the current
  // mode's button pressed when it is clicked again.
  for (int m = kThumbnails; m <= kDetailsWithPane; ++m) display_buttons_[m]->setChecked(m == mode);
  display_buttons_[kThumbnails]->setEnabled(!searching_view_);
  QRect list_box = kListBox;
  if (mode == kDetailsWithPane) list_box.setWidth(kListBesidePaneWidth);
  list_->setGeometry(list_box);
  for (int column = 0; column < 5; ++column) {
    if (column == kTypeColumn) continue;
    list_->setColumnWidth(column, mode == kDetailsWithPane ? kColumnWidthsBesidePane[column] : kColumnWidths[column]);
  }
  list_->setColumnHidden(kTypeColumn, mode == kDetailsWithPane);
  list_->setVisible(mode != kThumbnails);
  pane_->setVisible(mode == kDetailsWithPane);
  thumbnails_->setVisible(mode == kThumbnails);
  if (mode == kThumbnails) {
    show_thumbnails();
  } else {
    thumbnails_->clear();
  }
}

qv_scan_file_info* ResultBrowser::selected_file() const {
  // The list stays filled but hidden in this mode, and its current row need not be the selected
  // cell.
  if (display_mode_ == kThumbnails) return thumbnails_->current_file();
  const QTreeWidgetItem* row = list_->currentItem();
  return row != nullptr ? reinterpret_cast<qv_scan_file_info*>(CListCtrlEx::item_data(row)) : nullptr;
}

// Builds the cells from the rows of the list, so the rows must be filled first; page, order and
// ticks then match. A cell counts as a picture when its kind is graphics and its size lies between
// 1 byte and kMaxFileSize, both included.
void ResultBrowser::show_thumbnails() {
  std::vector<CPagedThumbViewerDlg::Cell> cells;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = list_->topLevelItem(i);
    auto* node = reinterpret_cast<qv_scan_file_info*>(CListCtrlEx::item_data(row));
    const std::uint64_t size = files_->qv_get_scan_info_size(node);
    const bool picture = is_kind(FileKind::kGraphics, node_extension(files_, node, row->text(0))) && size > 0 &&
                         size <= ThumbnailMaker::kMaxFileSize;
    cells.push_back({node, row->text(0), row->icon(0), row->checkState(0) == Qt::Checked, picture, size});
  }
  thumbnails_->show_page(cells);
}

void ResultBrowser::thumbnail_ticked(qv_scan_file_info* node, bool ticked) {
  // The cell's row takes the tick; the row's rules do the rest.
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = list_->topLevelItem(i);
    if (reinterpret_cast<qv_scan_file_info*>(CListCtrlEx::item_data(row)) == node) {
      // The change raises itemChanged, which leads to row_ticked(); that updates the tick set, the
      // cell and the totals. Setting a state the row already has raises nothing, so the two sides
      // cannot call each other without end.
      row->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
      return;
    }
  }
}

// Called while views_ is still being initialised, before the members after it have their values,
// so it must not read them. The click handler may, as it runs later.
CTreeCtrlEx* ResultBrowser::make_tree() {
  auto* tree = new CTreeCtrlEx(this);
  tree->setGeometry(kTreeBox);
  tree->setHeaderHidden(true);
  tree->setFrameShape(QFrame::NoFrame);
  connect(tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { select_group(item); });
  return tree;
}

void ResultBrowser::build_controls(const QString& folder) {
  const struct {
    const char* image;
    int text;
    int x;
    ResultView view;
  } tabs[] = {{"btn_Path.png", 3012, 10, kPathView},
              {"btn_Type.png", 3023, 80, kTypeView},
              {"btn_Time.png", 3022, 150, kTimeView}};
  for (const auto& tab : tabs) {
    auto* button = new CImageButton(this);
    button->load_image(folder + QString::fromLatin1(tab.image));
    button->setText(get_text(tab.text));
    button->move(tab.x, kTabY);
    const ResultView view = tab.view;
    connect(button, &QAbstractButton::clicked, this, [this, view] { show_view(view); });
    // ResultView values start at 1, so the slot is the value less one, whatever the order of the
    // tabs on screen.
    tabs_[view - 1] = button;
  }

  list_ = new CListCtrlEx(this);
  list_->setGeometry(kListBox);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setColumnCount(5);
  list_->set_row_height(22);
  for (int column = 0; column < 5; ++column) list_->headerItem()->setText(column, get_text(kColumnTexts[column]));
  // Fires for changes made by code as well as by the user; filling_ masks those made while
  // fill_rows() runs. The tick box is in column 0.
  connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* row, int column) {
    if (column == 0 && !filling_) row_ticked(row);
  });

  search_tab_ = new CPageCtrl(this);
  search_tab_->set_images(QStringLiteral("tab_search.png"), QStringLiteral("tab_search_inactive.png"));
  search_tab_->set_active(true);
  search_tab_->move(kSearchTab);
  auto* search_title = new CNoFlashStatic(search_tab_);
  search_title->setGeometry(12, 6, 80, 16);
  search_title->setText(get_text(2062));
  search_tab_->hide();

  summary_ = new CNoFlashStatic(this);
  summary_->setFont(skin::skin_font(13, 400));
  // Needs search_tab_ to exist and to be hidden already, as the tab decides where the summary
  // starts.
  place_summary();

  previous_ = new CImageButton(this);
  previous_->load_image(folder + QStringLiteral("button_previous.png"));
  previous_->move(380, kPagingY);
  page_box_ = new QLineEdit(this);
  page_box_->setGeometry(410, kPagingY + 2, 44, 20);
  page_box_->setValidator(new QIntValidator(1, 1 << 30, page_box_));
  go_ = new CImageButton(this);
  go_->load_image(folder + QStringLiteral("button_go.png"));
  go_->move(458, kPagingY);
  page_label_ = new CNoFlashStatic(this);
  page_label_->setGeometry(486, kPagingY + 4, 60, 16);
  next_ = new CImageButton(this);
  next_->load_image(folder + QStringLiteral("button_next.png"));
  next_->move(550, kPagingY);
  connect(previous_, &QAbstractButton::clicked, this, [this] { show_page(page_ - 1); });
  connect(next_, &QAbstractButton::clicked, this, [this] { show_page(page_ + 1); });
  auto go = [this] {
    // The validator's upper bound is far above the real page count, so the typed number is checked
    // here against pages_. An empty box gives 0 and is ignored.
    const int typed = page_box_->text().toInt();
    if (typed >= 1 && typed <= pages_) show_page(typed);
  };
  connect(go_, &QAbstractButton::clicked, this, go);
  connect(page_box_, &QLineEdit::returnPressed, this, go);
  update_paging();
}

void ResultBrowser::reset(ui_file_interface* files, const QString& drive_label) {
  // Nothing may read the old result once this returns: it is freed next.
  pictures_->set_source(files != nullptr ? GuiState::instance().partition_iface : nullptr,
                        files != nullptr ? GuiState::instance().current_partition : nullptr);
  pane_->show_file(nullptr, nullptr);
  thumbnails_->clear();
  set_display_mode(kDetailsWithPane);
  files_ = files;
  list_->clear();
  // Row colours are kept by node address. Left in place, they could turn a row of the next result
  // red when a new node gets an old address.
  CListCtrlEx::clear_row_colours();
  ticked_rows_.clear();
  checked_count_ = 0;
  checked_size_ = 0;
  // Points at an item of the trees that views_.reset() empties below, so it is dropped first.
  group_ = nullptr;
  pages_ = 0;
  page_ = 1;
  views_.reset(files, drive_label);
  searching_view_ = false;
  matches_.clear();
  search_tab_->hide();
  place_summary();
  // Stays blank when there is no result or a scan is live, because recount_checked() then returns
  // before it writes a summary.
  summary_->clear();
  update_paging();
  show_view(kTypeView);
}

void ResultBrowser::add_path(qv_scan_file_info* node) {
  if (files_ != nullptr) views_.add_to_path_view(node);
}

void ResultBrowser::add_file(qv_scan_file_info* node, FileKind kind, const QString& extension) {
  if (files_ == nullptr) return;
  views_.add_to_type_view(node, kind, extension);
  views_.add_to_time_view(node);
}

void ResultBrowser::finish() {
  if (files_ == nullptr) return;
  views_.finish_counts();
  // Cleared before the calls below, since recount_checked() does nothing while it is set.
  live_ = false;
  // Shows the current view again, whichever it is, which leaves any search view and counts the
  // group's files afresh from the root.
  show_view(view_);
  recount_checked();
}

void ResultBrowser::show_view(ResultView view) {
  view_ = view;
  // matches_ is kept, so pressing the search tab can list the matches again.
  searching_view_ = false;
  search_tab_->set_active(false);
  display_buttons_[kThumbnails]->setEnabled(true);
  for (int v = kPathView; v <= kTimeView; ++v) {
    views_.tree(static_cast<ResultView>(v))->setVisible(v == view);
    tabs_[v - 1]->setEnabled(v != view);
  }
  list_->clear();
  group_ = nullptr;
  pages_ = 0;
  update_paging();
  if (QTreeWidgetItem* top = views_.root(view)) {
    // Making an item current in code does not raise itemClicked, so select_group() has to be
    // called as well.
    views_.tree(view)->setCurrentItem(top);
    select_group(top);
  }
  recount_checked();
}

// Hands the files of an item to `visit`, read in the style of the current view, so the item must
// come from that view's tree. A null item or no result visits nothing, which lets callers pass
// group_ without a test.
void ResultBrowser::visit_group(const QTreeWidgetItem* item,
                                const std::function<bool(qv_scan_file_info*)>& visit) const {
  if (item == nullptr || files_ == nullptr) return;
  if (qv_scan_file_info* folder = ResultViews::folder_of(item)) {
    walk_group(files_, folder, view_style(), visit);
    return;
  }
  // A root without an engine folder of its own lists its groups' files.
  for (int i = 0; i < item->childCount(); ++i) visit_group(item->child(i), visit);
}

std::vector<qv_scan_file_info*> ResultBrowser::group_files(const QTreeWidgetItem* item) const {
  std::vector<qv_scan_file_info*> files;
  visit_group(item, [&files](qv_scan_file_info* node) {
    files.push_back(node);
    return true;
  });
  return files;
}

// Comes before the first add_search_matches(), which ignores matches unless the search view is
// shown.
void ResultBrowser::begin_search_results() {
  matches_.clear();
  show_search_results();
}

void ResultBrowser::show_search_results() {
  searching_view_ = true;
  group_ = nullptr;
  page_ = 1;
  pages_ = page_count(static_cast<int>(matches_.size()), kPageSize);
  // The current view's tab was disabled by show_view(); here it must be pressable too, as a way
  // back from the search.
  for (CImageButton* tab : tabs_) tab->setEnabled(true);
  // Runs after searching_view_ is set, so that thumbnails turn into the plain list and their
  // button is disabled.
  set_display_mode(display_mode_);
  search_tab_->set_active(true);
  search_tab_->show();
  place_summary();
  fill_rows();
  update_paging();
}

void ResultBrowser::close_search_results() {
  // Remembered before the flag is cleared: if a view was already shown over the matches, its group
  // and page stay as they are.
  const bool was_shown = searching_view_;
  searching_view_ = false;
  matches_.clear();
  search_tab_->hide();
  place_summary();
  if (was_shown) show_view(view_);
}

void ResultBrowser::place_summary() {
  // Asks isHidden() and not isVisible(), which would also be false for a shown tab while the
  // browser itself is not on screen.
  const int x = search_tab_->isHidden() ? kSummaryX : kSummaryBesideTabX;
  summary_->setGeometry(x, 10, kSummaryRight - x, 18);
}

void ResultBrowser::add_search_matches(const std::vector<qv_scan_file_info*>& matches) {
  if (!searching_view_) return;
  // Taken before the new matches go in. With 60 matches and 70 more arriving, page 1 had room and
  // is refilled; the next batch finds 130 and leaves the rows alone, changing just the paging.
  const bool first_page_full = matches_.size() >= static_cast<size_t>(kPageSize);
  matches_.insert(matches_.end(), matches.begin(), matches.end());
  pages_ = page_count(static_cast<int>(matches_.size()), kPageSize);
  if (page_ == 1 && !first_page_full) fill_rows();
  update_paging();
}

void ResultBrowser::select_group(QTreeWidgetItem* item) {
  if (item == nullptr) return;
  group_ = item;
  if (item->childCount() > 0) item->setExpanded(true);
  int count = 0;
  visit_group(item, [&count](qv_scan_file_info*) {
    ++count;
    return true;
  });
  // Set before show_page(), which refuses a page beyond it.
  pages_ = page_count(count, kPageSize);
  show_page(1);
}

void ResultBrowser::show_page(int page) {
  // An empty group has no pages, yet page 1 must pass so that the old rows are cleared; hence the
  // upper limit counts only when pages_ is above 0.
  if ((group_ == nullptr && !searching_view_) || page < 1 || (pages_ > 0 && page > pages_)) return;
  page_ = page;
  fill_rows();
  update_paging();
}

void ResultBrowser::add_row(QList<QTreeWidgetItem*>& rows, qv_scan_file_info* node, bool ticked) {
  const FileRow file = describe_file(files_, node);
  auto* row =
      new QTreeWidgetItem(QStringList{file.name, file.size, file.date, file.type, file.state});
  row->setIcon(0, type_icon(file.name));
  row->setCheckState(0, ticked || ticked_rows_.contains(node) ? Qt::Checked : Qt::Unchecked);
  // The row carries the node's address as a number and does not own the node. row_ticked(),
  // selected_file() and the thumbnails read it back from here.
  CListCtrlEx::set_item_data(row, reinterpret_cast<std::intptr_t>(node));
  if (file.deleted) CListCtrlEx::set_row_colour(reinterpret_cast<std::intptr_t>(node), kDeletedRow);
  rows.append(row);
}

void ResultBrowser::fill_rows() {
  filling_ = true;
  list_->clear();
  const bool group_ticked = !searching_view_ && CTreeCtrlEx::is_ticked(group_);
  // Page 3 skips 2 * 100 = 200 files and starts with the one at index 200. The product is taken in
  // 64 bits so that a high page number cannot overflow.
  const long long skip = static_cast<long long>(page_ - 1) * kPageSize;
  QList<QTreeWidgetItem*> rows;
  if (searching_view_) {
    // A match shows ticked when it is ticked in the view the search began in.
    QSet<qv_scan_file_info*> ticked;
    // The search leaves view_ unchanged, so this reads the ticks of the view behind it, including
    // files ticked through their group.
    for (qv_scan_file_info* node : checked_files()) ticked.insert(node);
    for (size_t i = static_cast<size_t>(skip); i < matches_.size() && rows.size() < kPageSize; ++i) {
      add_row(rows, matches_[i], ticked.contains(matches_[i]));
    }
  } else {
    long long seen = 0;
    visit_group(group_, [&](qv_scan_file_info* node) {
      if (seen++ < skip) return true;
      add_row(rows, node, group_ticked);
      return rows.size() < kPageSize;
    });
  }
  list_->addTopLevelItems(rows);
  list_->header_ex()->set_check_state(group_ticked ? CHeaderCtrlEx::kCheckAll : CHeaderCtrlEx::kCheckNone);
  filling_ = false;
  // The cells are copies of the rows, so they are rebuilt whenever the rows change.
  if (display_mode_ == kThumbnails) show_thumbnails();
}

void ResultBrowser::update_paging() {
  const bool shown = pages_ >= 2;
  for (QWidget* control : std::initializer_list<QWidget*>{previous_, next_, go_, page_box_, page_label_}) {
    control->setVisible(shown);
  }
  if (!shown) return;
  page_label_->setText(QStringLiteral("%1/%2").arg(page_).arg(pages_));
  page_box_->setText(QString::number(page_));
  previous_->setEnabled(page_ > 1);
  next_->setEnabled(page_ < pages_);
}

void ResultBrowser::row_ticked(QTreeWidgetItem* row) {
  auto* node = reinterpret_cast<qv_scan_file_info*>(CListCtrlEx::item_data(row));
  if (row->checkState(0) == Qt::Checked) {
    ticked_rows_.insert(node);
    // Search rows can come from many groups, so they are not used to tick the group.
    if (!searching_view_) tick_group_when_all_rows_ticked();
  } else {
    ticked_rows_.remove(node);
    // Removing the single tick is not enough: a ticked group would still bring the file back
    // through checked_files().
    clear_file_of_ticked_group(node);
  }
  thumbnails_->set_ticked(node, row->checkState(0) == Qt::Checked);
  recount_checked();
}

// The files an item lists itself: a folder's own files in the path view, a
// group's files in the type and time views (a category's are its groups').
std::vector<qv_scan_file_info*> ResultBrowser::own_files(const QTreeWidgetItem* item) const {
  if (view_ != kPathView && item->childCount() > 0) return {};
  std::vector<qv_scan_file_info*> files;
  if (qv_scan_file_info* folder = ResultViews::folder_of(item)) {
    walk_group(files_, folder, view_style(), [&files](qv_scan_file_info* node) {
      files.push_back(node);
      return true;
    });
  }
  return files;
}

void ResultBrowser::clear_file_of_ticked_group(qv_scan_file_info* node) {
  // The ticked item that lists the file splits: its other files stay ticked
  // one by one, its sub-folders stay ticked, the item and its ancestors are
  // cleared; the files of those ancestors (path folders) stay ticked too.
  std::function<bool(QTreeWidgetItem*)> split = [&](QTreeWidgetItem* item) {
    if (CTreeCtrlEx::is_ticked(item)) {
      const std::vector<qv_scan_file_info*> files = own_files(item);
      if (std::find(files.begin(), files.end(), node) != files.end()) {
        for (qv_scan_file_info* other : files) {
          if (other != node) ticked_rows_.insert(other);
        }
        // Must run before apply_tick(), as the loop follows ancestors that are still ticked. Say
        // ticked folder A holds a1, a2 and ticked sub-folder B with b1, b2. Clearing b1 puts b2,
        // a1 and a2 into ticked_rows_, then A and B lose their ticks.
        for (QTreeWidgetItem* above = item->parent(); above != nullptr && CTreeCtrlEx::is_ticked(above);
             above = above->parent()) {
          for (qv_scan_file_info* kept : own_files(above)) ticked_rows_.insert(kept);
        }
        CTreeCtrlEx::apply_tick(item);
        for (int i = 0; i < item->childCount(); ++i) set_subtree_ticked(item->child(i), true);
        return true;
      }
    }
    for (int i = 0; i < item->childCount(); ++i) {
      if (split(item->child(i))) return true;
    }
    return false;
  };
  if (QTreeWidgetItem* top = views_.root(view_)) split(top);
}

void ResultBrowser::set_subtree_ticked(QTreeWidgetItem* item, bool ticked) {
  CTreeCtrlEx::set_ticked(item, ticked);
  for (int i = 0; i < item->childCount(); ++i) set_subtree_ticked(item->child(i), ticked);
}

void ResultBrowser::tick_group_when_all_rows_ticked() {
  // A path folder with sub-folders stays as it is: ticking it would tick
  // their files too, which the rows do not show.
  if (group_ == nullptr || CTreeCtrlEx::is_ticked(group_)) return;
  if (view_ == kPathView && group_->childCount() > 0) return;
  // Takes the group's files from every page: in a group of 250, ticking the 100 rows of page 1
  // does not tick the group.
  const std::vector<qv_scan_file_info*> files = group_files(group_);
  for (qv_scan_file_info* node : files) {
    if (!ticked_rows_.contains(node)) return;
  }
  // The group's own tick now stands for these files, so their single ticks are dropped.
  for (qv_scan_file_info* node : files) ticked_rows_.remove(node);
  CTreeCtrlEx::apply_tick(group_);
  list_->header_ex()->set_check_state(CHeaderCtrlEx::kCheckAll);
}

void ResultBrowser::header_ticked(int state) {
  const bool tick = state == CHeaderCtrlEx::kCheckAll;
  if (searching_view_) {
    // The header box ticks or clears the rows of the page shown.
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
      auto* node = reinterpret_cast<qv_scan_file_info*>(CListCtrlEx::item_data(list_->topLevelItem(i)));
      if (tick) {
        ticked_rows_.insert(node);
      } else {
        ticked_rows_.remove(node);
        // The file may be ticked through its group rather than singly, so both kinds of tick are
        // cleared.
        clear_file_of_ticked_group(node);
      }
    }
    fill_rows();
    recount_checked();
    return;
  }
  // apply_tick() turns the tick over, so it is called only when the state differs. Clearing also
  // drops the single ticks below, or those rows would come back ticked.
  if (group_ != nullptr && CTreeCtrlEx::is_ticked(group_) != tick) CTreeCtrlEx::apply_tick(group_);
  for (qv_scan_file_info* node : group_files(group_)) {
    if (!tick) ticked_rows_.remove(node);
  }
  fill_rows();
  recount_checked();
}

void ResultBrowser::tree_ticked(QTreeWidgetItem* item) {
  if (!CTreeCtrlEx::is_ticked(item)) {
    // Files ticked one by one below a cleared item are cleared with it.
    std::function<void(QTreeWidgetItem*)> clear = [&](QTreeWidgetItem* below) {
      for (qv_scan_file_info* node : group_files(below)) ticked_rows_.remove(node);
      // In the path view group_files() gives a folder's own files, so sub-folders need their own
      // pass; in the other views it already includes the sub-groups.
      if (view_ == kPathView) {
        for (int i = 0; i < below->childCount(); ++i) clear(below->child(i));
      }
    };
    clear(item);
  }
  if (group_ != nullptr) fill_rows();
  recount_checked();
}

std::vector<qv_scan_file_info*> ResultBrowser::checked_files() const {
  std::vector<qv_scan_file_info*> files;
  QSet<qv_scan_file_info*> taken;
  // The top-most ticked items of the view, then the rows ticked one by one.
  std::function<void(QTreeWidgetItem*)> collect = [&](QTreeWidgetItem* item) {
    if (CTreeCtrlEx::is_ticked(item)) {
      visit_group(item, [&](qv_scan_file_info* node) {
        if (!taken.contains(node)) {
          taken.insert(node);
          files.push_back(node);
        }
        return true;
      });
      // A path folder lists only its own files; its sub-folders are ticked
      // with it. A group of the other views lists its sub-groups' files.
      if (view_ != kPathView) return;
    }
    for (int i = 0; i < item->childCount(); ++i) collect(item->child(i));
  };
  if (QTreeWidgetItem* top = views_.root(view_)) collect(top);
  // A file ticked singly and through its group is returned once. These files follow the tree's in
  // no fixed order, as the set is unordered.
  for (qv_scan_file_info* node : ticked_rows_) {
    if (!taken.contains(node)) files.push_back(node);
  }
  return files;
}

// Recomputes the totals from the ticks instead of adjusting them, so splitting or merging a group
// needs no bookkeeping. While a scan is live or without a result, selection_changed() is not
// emitted either.
void ResultBrowser::recount_checked() {
  if (live_ || files_ == nullptr) return;
  checked_count_ = 0;
  checked_size_ = 0;
  for (qv_scan_file_info* node : checked_files()) {
    ++checked_count_;
    checked_size_ += files_->qv_get_scan_info_size(node);
  }
  summary_->setText(summary());
  emit selection_changed();
}

QString ResultBrowser::summary() const {
  return format_text(get_text(2078), {scan_progress::size_text(checked_size_), checked_count_});
}

void ResultBrowser::customEvent(QEvent* event) {
  const int message = skin::WindowMessage::message_of(event);
  // The cast pointer is used only in branches whose message matched; other events go on to
  // QWidget.
  auto* window_message = static_cast<skin::WindowMessage*>(event);
  if (message == skin::kTreeCheckClicked) {
    tree_ticked(reinterpret_cast<QTreeWidgetItem*>(window_message->lparam()));
  } else if (message == skin::kHeaderCheckChanged) {
    header_ticked(static_cast<int>(window_message->lparam()));
  } else if (message == skin::kPageSelected) {
    // Pressing the tab while the matches are shown does nothing, which keeps the current page.
    if (!searching_view_) show_search_results();
  } else if (message == skin::kPageClosed) {
    close_search_results();
  } else {
    QWidget::customEvent(event);
  }
}
