// The thumbnail display of the file list: the files of the list's page as
// a grid of cells, a picture for each picture file (made on the thumbnail
// worker) and the type's icon for the others, each with its tick box, and
// a box over the grid that ticks or clears the whole page. The browser's
// paging turns its pages; ticks go through the browser's rows, so the list
// and the grid always agree.
#pragma once

#include <QHash>
#include <QSize>
#include <QWidget>
#include <utility>
#include <vector>
#include "scantree.h"  // qv_scan_file_info travels in signals

class CCheckBoxEx;
class CNoFlashStatic;
class QImage;
class QListWidget;
class QListWidgetItem;
class ThumbnailMaker;
struct ui_file_interface;

class CPagedThumbViewerDlg : public QWidget {
  Q_OBJECT
 public:
  static constexpr QSize kThumbBox{112, 96};

  CPagedThumbViewerDlg(QWidget* parent, const QString& image_folder, ThumbnailMaker* pictures);

  struct Cell {
    qv_scan_file_info* node;
    QString name;
    QIcon icon;
    bool ticked;
    bool picture;  // a picture file small enough for a thumbnail
    std::uint64_t size;
  };
  // Shows the cells of one page (no more than the list's 100).
  void show_page(const std::vector<Cell>& cells);
  void set_ticked(qv_scan_file_info* node, bool ticked);
  void clear();

  // The file of the selected cell; null when none is selected.
  qv_scan_file_info* current_file() const;
  int cell_count() const;
  bool cell_ticked(int index) const;
  bool cell_has_picture(int index) const;
  QListWidget* grid() const { return grid_; }
  CCheckBoxEx* page_box() const { return page_box_; }

 signals:
  void cell_ticked_changed(qv_scan_file_info* node, bool ticked);
  void page_ticked(bool ticked);
  void cell_selected(qv_scan_file_info* node);
  void cell_opened(qv_scan_file_info* node);

 private:
  void picture_ready(qv_scan_file_info* node, QSize box, const QImage& image);
  void update_page_box();
  static qv_scan_file_info* node_of(const QListWidgetItem* item);

  ThumbnailMaker* pictures_;
  CCheckBoxEx* page_box_ = nullptr;
  CNoFlashStatic* empty_ = nullptr;
  QListWidget* grid_ = nullptr;
  QHash<qv_scan_file_info*, QListWidgetItem*> cells_;
  bool filling_ = false;
};
