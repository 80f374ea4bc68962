// The files of a group of the result views and how a list row shows one.
// A group of the type or time view holds its files in its virtual folders
// (a category lists the files of all its extensions); a folder of the path
// view lists the files directly in it that the results took in.
#pragma once

#include <QString>
#include <cstdint>

#include "operations.h"
#include "scantree.h"

struct FileRow {
  QString name;
  QString size;
  QString date;   // "yyyy-mm-dd hh:mm:ss", "......" without a date
  QString type;   // the description of the file's type
  QString state;  // "unbroken" or "broken"
  bool deleted = false;
};

FileRow describe_file(ui_file_interface* files, qv_scan_file_info* node);

// Pages of `count` rows, page_size to a page (0 for no rows).
int page_count(int count, int page_size);

namespace result_list_detail {

inline bool listed_file(ui_file_interface* files, qv_scan_file_info* node) {
  const uint32_t type = files->qv_get_scan_info_type(node);
  if (type != QV_ENTRY_FILE && type != QV_ENTRY_DELETED_FILE) return false;
  // Only what the results took in and wanted: a quick scan's tree also
  // holds files it did not report.
  return files->get_mark_a(node) != 0 && files->get_file_ui_use(node) != 0;
}

template <typename Visit>
bool walk(ui_file_interface* files, qv_scan_file_info* folder, int view, Visit& visit, int depth) {
  constexpr int kMaxDepth = 8;  // categories hold extensions, years months: never deeper
  size_t guard = 0;
  for (qv_scan_file_info* node = files->qv_get_dir_head(folder); node != nullptr;
       node = files->qv_get_dir_file_next(node, view)) {
    if (++guard > (size_t{1} << 26)) return false;  // a damaged list that loops
    if (view != 0 && files->qv_get_scan_info_type(node) == QV_ENTRY_LOST_FOLDER && depth < kMaxDepth) {
      if (!walk(files, node, view, visit, depth + 1)) return false;
      continue;
    }
    if (listed_file(files, node) && !visit(node)) return false;
  }
  return true;
}

}  // namespace result_list_detail

// Walks the files of a group folder in the view's order (view 0 path, 1
// type, 2 time). `visit` answers false to end the walk.
template <typename Visit>
void walk_group(ui_file_interface* files, qv_scan_file_info* folder, int view, Visit&& visit) {
  if (files == nullptr || folder == nullptr) return;
  result_list_detail::walk(files, folder, view, visit, 0);
}
