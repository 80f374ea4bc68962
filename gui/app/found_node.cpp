#include "found_node.h"

#include <span>

#include "operations.h"
#include "scantree.h"
#include "utf_codec.h"

QString node_name(ui_file_interface* files, qv_scan_file_info* node) {
  char name[QV_UI_NAME_BYTES] = {};
  uint32_t length = 0;
  files->qv_get_scan_info_name_exp(node, name, &length);
  if (length > sizeof name) length = sizeof name;
  if (files->qv_get_scan_info_name_space_type(node) == 1) {
    const std::string utf8 = common::utf::utf16le_to_utf8(std::as_bytes(std::span(name, length)));
    return QString::fromStdString(utf8);
  }
  return QString::fromUtf8(name, static_cast<qsizetype>(length));
}

QString node_extension(ui_file_interface*, qv_scan_file_info*, const QString& name) {
  // A carved file's name is made from its extension ("qv_file3.png"): the
  // extension stands after the last dot for it too.
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}
