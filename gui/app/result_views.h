// The three views of what a scan found, as trees of the results page:
// the path view (folders as the file system had them, the engine's view 0),
// the type view (category, then lower-case extension; the engine's view 1)
// and the time view (year, then month; view 2). The type and time views are
// built in the engine as virtual folders through the file interface; each
// tree item carries the engine folder it stands for. Everything here runs
// on the GUI thread.
#pragma once

#include <QHash>
#include <QString>
#include <cstdint>
#include <vector>

#include "file_kinds.h"

class CTreeCtrlEx;
class QTreeWidgetItem;
struct qv_scan_file_info;
struct ui_file_interface;

enum ResultView { kPathView = 1, kTypeView = 2, kTimeView = 3 };

class ResultViews {
 public:
  // Role of column 0 holding an item's engine folder.
  static constexpr int kFolderRole = 0x0100 + 200;  // Qt::UserRole + 200

  ResultViews(CTreeCtrlEx* path_tree, CTreeCtrlEx* type_tree, CTreeCtrlEx* time_tree);

  // Empties the trees and makes their roots; the path root is named by the
  // drive label.
  void reset(ui_file_interface* files, const QString& drive_label);

  // Shows the folders above `node` in the path view (the node itself too
  // when it is a folder).
  void add_to_path_view(qv_scan_file_info* node);
  // Hangs a wanted file under its category and extension, and under its
  // year and month.
  void add_to_type_view(qv_scan_file_info* node, FileKind kind, const QString& extension);
  void add_to_time_view(qv_scan_file_info* node);
  // Writes the file counts into the type and time trees: "name(count)".
  void finish_counts();

  CTreeCtrlEx* tree(ResultView view) const;
  QTreeWidgetItem* root(ResultView view) const;
  static qv_scan_file_info* folder_of(const QTreeWidgetItem* item);
  int category_count() const { return static_cast<int>(categories_.size()); }

  // The kinds in the order a file is put under the first one it counts as.
  static const std::vector<FileKind>& kind_order();
  static int category_text(FileKind kind);

 private:
  QTreeWidgetItem* add_item(QTreeWidgetItem* parent, const QString& text, qv_scan_file_info* folder);
  qv_scan_file_info* make_folder(const QString& name, int view);
  QTreeWidgetItem* category_item(FileKind kind);
  QTreeWidgetItem* year_item(int year);
  static QString base_name(const QTreeWidgetItem* item);
  static void set_count_text(QTreeWidgetItem* item, int count);

  CTreeCtrlEx* trees_[3];
  QTreeWidgetItem* roots_[3] = {};
  ui_file_interface* files_ = nullptr;
  QHash<qv_scan_file_info*, QTreeWidgetItem*> path_items_;
  QHash<int, QTreeWidgetItem*> categories_;      // by FileKind
  QHash<QString, QTreeWidgetItem*> extensions_;  // "kind/extension"
  QHash<int, QTreeWidgetItem*> years_;           // by year
  QHash<int, QTreeWidgetItem*> months_;          // year * 100 + month
  QTreeWidgetItem* other_date_ = nullptr;
};
