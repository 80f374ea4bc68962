// walk_group of result_list.h.
#pragma once

#include "operations.h"
#include "scantree.h"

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

template <typename Visit>
void walk_group(ui_file_interface* files, qv_scan_file_info* folder, int view, Visit&& visit) {
  if (files == nullptr || folder == nullptr) return;
  result_list_detail::walk(files, folder, view, visit, 0);
}
