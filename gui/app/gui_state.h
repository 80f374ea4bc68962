// What every window of the GUI shares: the engine's interface tables, the
// kinds of file wanted, the partition being scanned and the flags of the
// scan's life. One record for the process, used on the GUI thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

struct ui_partition_interface;
struct ui_file_interface;
struct partition;

struct GuiState {
  ui_partition_interface* partition_iface = nullptr;
  ui_file_interface* file_iface = nullptr;
  // File kinds wanted (1) by the type page.
  std::int32_t want_graphics = 1;
  std::int32_t want_audio = 1;
  std::int32_t want_document = 1;
  std::int32_t want_video = 1;
  std::int32_t want_email = 1;
  std::int32_t want_other = 1;
  partition* current_partition = nullptr;  // being scanned or shown
  std::int32_t scan_mode = 1;              // 1 quick scan, anything else deep scan
  QString drive_label;                     // used in scan-state file names; "?" when none
  std::int32_t user_stopped = 1;           // set by stop and save; the finished notice then only shows results
  std::int32_t close_pending = 0;          // close pressed during a scan
  std::int32_t imported = 0;               // the results come from a scan-state file
  std::int32_t scan_view = 0;              // the results page shows a live scan
  std::int32_t from_import = 0;            // the results page shows a loaded scan-state file
  QStringList images_to_attach;            // --image paths, attached when the engine starts
  // The scan target chosen on the location page: a path inside the
  // partition ("/" = all of it) and whether it is a folder scan.
  QString scan_path = QStringLiteral("/");
  std::int32_t folder_scan = 0;

  static GuiState& instance();
};
