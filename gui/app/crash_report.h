// The crash report: at start the program names a report file in the
// temporary folder (FennickPro_<version>_<ddmmyyHHMMSS>_D.dmp) and installs
// a handler for the fatal signals. If the program then dies of one outside
// the engine's own fault guards (those report through the engine log and
// the fault dialog), the handler writes what it knows to that file and lets
// the signal end the process as it would have. Nothing is sent anywhere.
#pragma once

#include <QString>

namespace crash_report {

// The report file's name for a start at the given local time.
QString report_path(const QString& temp_folder, const QString& stamp_ddmmyyhhmmss);

// Names the report file, removes the fixed-name report log a previous run
// left, and installs the handler. Returns the report path.
QString register_at_start();

}  // namespace crash_report
