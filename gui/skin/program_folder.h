// The folder the GUI's resources are read from: "image/" and "language/"
// beside the running program. Tests and tools point it elsewhere.
#pragma once

#include <QString>

namespace skin {

// The program folder with a trailing '/'.
QString program_folder();
// Replaces the program folder for this process (tests, the artwork tool).
// An empty text returns to the folder of the running program.
void set_program_folder(const QString& folder);
// program_folder() + "image/".
QString image_folder();

}  // namespace skin
