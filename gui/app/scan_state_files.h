// Scan-state files (".res") on the GUI side: the name proposed when a
// result is saved, the ".res" rule for the name the user typed, and the
// save itself through the engine. The file's format and writing are the
// engine's.
#pragma once

#include <QDateTime>
#include <QString>

class QWidget;

namespace scan_state_files {

// "Drive <label>_<m>-<d>-<yyyy> at <h>_<m>_<s>.res", numbers padded with
// blanks; "UnKown" stands for the label "?". Characters a file name cannot
// hold ("/" of a mount point) become "_".
QString proposed_name(const QString& drive_label, const QDateTime& now);

// `path` with ".res" appended unless it already ends in exactly ".res".
QString with_res_extension(const QString& path);

// Saves the current partition's result to `path` (".res" rule applied)
// and tells the user how it went. True when the engine wrote the file.
bool save_result(const QString& path, QWidget* parent);

// Asks where to save (proposing the name above in the documents folder)
// and saves; false when the user cancelled or the save failed.
bool export_scan_state(QWidget* parent);

}  // namespace scan_state_files
