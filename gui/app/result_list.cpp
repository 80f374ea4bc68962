/*
 * Turns a scan node into the strings of a list row, taking the type from the name rather than the
 * content, and counts the pages such rows fill.
 */
#include "result_list.h"

#include <QFileInfo>
#include <QMimeDatabase>

#include "found_node.h"
#include "scan_progress_rules.h"
#include "text_format.h"

namespace {

QString type_description(const QString& name) {
  static QMimeDatabase database;
  const QMimeType type = database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  if (!type.isDefault()) return type.comment();
  // For an extension without a known type, "a.qqq" gives "QQQ File".
  const QString suffix = QFileInfo(name).suffix();
  return suffix.isEmpty() ? QStringLiteral("File") : suffix.toUpper() + QStringLiteral(" File");
}

}  // namespace

FileRow describe_file(ui_file_interface* files, qv_scan_file_info* node) {
  FileRow row;
  row.name = node_name(files, node);
  row.size = scan_progress::size_text(files->qv_get_scan_info_size(node));
  row.type = type_description(row.name);
  qv_entry_time time = {};
  files->get_time(files, node, &time);
  // The time starts zeroed, so one that get_time leaves untouched also counts as no date.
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

// Rounds up: 201 rows at 100 a page give (201 + 99) / 100 = 3.
int page_count(int count, int page_size) { return count <= 0 ? 0 : (count + page_size - 1) / page_size; }
