// Names from the scan result, made fit for people and for output paths: the
// helpers shared with the GUI, in the command line's namespace.
#pragma once

#include "output_names.h"

namespace cli {

using common::kMaxNameBytes;
using common::lowercase_extension;
using common::name_with_tail;
using common::numbered_name;
using common::path_component;
using common::to_lower_ascii;

}  // namespace cli
