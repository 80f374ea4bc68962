#include "result_list.h"

#include "found_node.h"
#include "scan_progress_rules.h"
#include "text_format.h"

FileRow describe_file(ui_file_interface* files, qv_scan_file_info* node) {
  FileRow row;
  row.name = node_name(files, node);
  row.size = scan_progress::size_text(files->qv_get_scan_info_size(node));
  qv_entry_time time = {};
  files->get_time(files, node, &time);
  row.date = time.year == 0 || time.month == 0 || time.day == 0
                 ? QStringLiteral("......")
                 : format_text(QStringLiteral("%04d-%02d-%02d %02d:%02d:%02d"),
                               {int(time.year), int(time.month), int(time.day), int(time.hour), int(time.minute),
                                int(time.second)});
  row.deleted = files->qv_get_scan_info_type(node) == QV_ENTRY_DELETED_FILE;
  row.state =
      row.deleted && files->qv_get_scan_info_war(node) != 0 ? QStringLiteral("broken") : QStringLiteral("unbroken");
  return row;
}

int page_count(int count, int page_size) { return count <= 0 ? 0 : (count + page_size - 1) / page_size; }
