// The browser of the results page: the Path, Type and Time tabs over the
// tree column, the three trees, the file list of the selected group (100
// rows a page, with paging), ticks through trees, rows and the header box,
// and the summary of what is ticked. It takes the found files from the
// results page's node intake and keeps no copy of them: the engine's tree
// and its two extra views hold everything.
#pragma once

#include <QSet>
#include <QWidget>
#include <vector>

#include "recovery_run.h"
#include "result_views.h"
#include "scantree.h"  // qv_scan_file_info travels in signals

class CImageButton;
class CListCtrlEx;
class CNoFlashStatic;
class CPageCtrl;
class CPagedThumbViewerDlg;
class CPreviewPaneDlg;
class ThumbnailMaker;
class CTreeCtrlEx;
class QLineEdit;
class QTreeWidgetItem;
struct ui_file_interface;

class ResultBrowser : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPageSize = 100;
  // How the files of a group show: thumbnails, the list, the list with the
  // preview pane.
  enum DisplayMode { kThumbnails = 0, kDetails = 1, kDetailsWithPane = 2 };

  // `image_folder`: where the tab and paging pictures are.
  ResultBrowser(QWidget* parent, const QString& image_folder);

  // Empties everything for a new scan or load.
  void reset(ui_file_interface* files, const QString& drive_label);
  // One found node the results took in (GUI thread): folders and the
  // folders above files go to the path view; a wanted file also to the
  // type and time views.
  void add_path(qv_scan_file_info* node);
  void add_file(qv_scan_file_info* node, FileKind kind, const QString& extension);
  // The scan has ended: counts into the trees, the type view shown.
  void finish();
  // While a scan is live the ticked totals are not recomputed.
  void set_live(bool live) { live_ = live; }

  void show_view(ResultView view);
  // Search results show as a list (with the pane when it was shown).
  void set_display_mode(DisplayMode mode);
  DisplayMode display_mode() const { return display_mode_; }
  CImageButton* display_button(DisplayMode mode) const { return display_buttons_[mode]; }
  CImageButton* preview_button() const { return preview_; }
  CPreviewPaneDlg* preview_pane() const { return pane_; }
  CPagedThumbViewerDlg* thumbnails() const { return thumbnails_; }
  ThumbnailMaker* pictures() const { return pictures_; }
  // The file of the selected row (or cell); null when none is selected.
  qv_scan_file_info* selected_file() const;
  // The search-results view: the list shows the matches (100 a page) under
  // the search tab. A view tab shows its view and leaves the tab behind;
  // pressing the tab shows the matches again, its close button drops them.
  void begin_search_results();
  void show_search_results();
  void close_search_results();
  CPageCtrl* search_tab() const { return search_tab_; }
  void add_search_matches(const std::vector<qv_scan_file_info*>& matches);
  bool showing_search() const { return searching_view_; }
  int search_match_count() const { return static_cast<int>(matches_.size()); }
  ResultView current_view() const { return view_; }
  // Lists page `page` of the group of `item` (of the current view's tree).
  void select_group(QTreeWidgetItem* item);
  void show_page(int page);
  int page() const { return page_; }
  int pages() const { return pages_; }

  // What is ticked in the current view.
  int checked_count() const { return checked_count_; }
  quint64 checked_size() const { return checked_size_; }
  std::vector<qv_scan_file_info*> checked_files() const;
  // What a recovery run copies from the ticks, and where under its folder.
  std::vector<RecoveryItem> recovery_items() const;
  QString summary() const;

  CTreeCtrlEx* tree(ResultView view) const { return views_.tree(view); }
  QTreeWidgetItem* root(ResultView view) const { return views_.root(view); }
  CListCtrlEx* list() const { return list_; }
  CImageButton* view_button(ResultView view) const { return tabs_[view - 1]; }
  CImageButton* next_page_button() const { return next_; }
  CImageButton* previous_page_button() const { return previous_; }
  int category_count() const { return views_.category_count(); }
  // The files the group of `item` lists, in order.
  std::vector<qv_scan_file_info*> group_files(const QTreeWidgetItem* item) const;

 signals:
  void selection_changed();
  // The user asks to preview a file (Preview button, pane, a double click).
  void preview_requested(qv_scan_file_info* node);

 protected:
  void customEvent(QEvent* event) override;

 private:
  void build_controls(const QString& image_folder);
  void build_display_controls(const QString& image_folder);
  void show_thumbnails();
  void thumbnail_ticked(qv_scan_file_info* node, bool ticked);
  CTreeCtrlEx* make_tree();
  void fill_rows();
  void add_row(QList<QTreeWidgetItem*>& rows, qv_scan_file_info* node, bool ticked);
  void update_paging();
  void place_summary();
  void row_ticked(QTreeWidgetItem* row);
  std::vector<qv_scan_file_info*> own_files(const QTreeWidgetItem* item) const;
  void clear_file_of_ticked_group(qv_scan_file_info* node);
  static void set_subtree_ticked(QTreeWidgetItem* item, bool ticked);
  void tick_group_when_all_rows_ticked();
  void header_ticked(int state);
  void tree_ticked(QTreeWidgetItem* item);
  void recount_checked();
  void visit_group(const QTreeWidgetItem* item, const std::function<bool(qv_scan_file_info*)>& visit) const;
  int view_style() const { return view_ == kPathView ? 0 : view_ == kTypeView ? 1 : 2; }

  ResultViews views_;
  ui_file_interface* files_ = nullptr;
  CListCtrlEx* list_ = nullptr;
  CImageButton* tabs_[3] = {};
  CImageButton* previous_ = nullptr;
  CImageButton* next_ = nullptr;
  CImageButton* go_ = nullptr;
  QLineEdit* page_box_ = nullptr;
  CNoFlashStatic* page_label_ = nullptr;
  CNoFlashStatic* summary_ = nullptr;
  CPageCtrl* search_tab_ = nullptr;
  CImageButton* display_buttons_[3] = {};
  CImageButton* preview_ = nullptr;
  ThumbnailMaker* pictures_ = nullptr;
  CPreviewPaneDlg* pane_ = nullptr;
  CPagedThumbViewerDlg* thumbnails_ = nullptr;
  DisplayMode display_mode_ = kDetailsWithPane;
  ResultView view_ = kTypeView;
  QTreeWidgetItem* group_ = nullptr;
  int page_ = 1;
  int pages_ = 0;
  bool live_ = false;
  bool filling_ = false;
  QSet<qv_scan_file_info*> ticked_rows_;  // files ticked one by one
  bool searching_view_ = false;
  std::vector<qv_scan_file_info*> matches_;
  int checked_count_ = 0;
  quint64 checked_size_ = 0;
};
