#include "found_node.h"

#include "operations.h"
#include "scantree.h"

QString node_name(ui_file_interface* files, qv_scan_file_info* node) {
  char name[QV_UI_NAME_BYTES] = {};
  uint32_t length = 0;
  files->qv_get_scan_info_name_exp(node, name, &length);
  if (length > sizeof name) length = sizeof name;
  if (files->qv_get_scan_info_name_space_type(node) == 1) {
    QString wide;
    for (uint32_t i = 0; i + 1 < length; i += 2) {  // UTF-16LE
      wide += QChar(
          static_cast<char16_t>(static_cast<unsigned char>(name[i]) | static_cast<unsigned char>(name[i + 1]) << 8));
    }
    return wide;
  }
  return QString::fromUtf8(name, static_cast<qsizetype>(length));
}

QString node_extension(ui_file_interface* files, qv_scan_file_info* node) {
  const QString name = node_name(files, node);
  if (files->get_ext_name(node) != 0) return name.toLower();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}
