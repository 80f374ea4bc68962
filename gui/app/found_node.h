// Reading a found file or folder through the engine's file interface.
#pragma once

#include <QString>

struct ui_file_interface;
struct qv_scan_file_info;

// The node's display name (the long name where there is one).
QString node_name(ui_file_interface* files, qv_scan_file_info* node);
// The extension of a node named `name` (its display name: a carved file's
// is "qv_file<n>.<ext>"), in lower case without its dot; empty when the
// name has none.
QString node_extension(ui_file_interface* files, qv_scan_file_info* node, const QString& name);
