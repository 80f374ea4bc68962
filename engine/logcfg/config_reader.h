// The configuration grammar, apart from the file that holds it.
#pragma once

#include <cstdio>

namespace logcfg {

// Reads every piece of the stream into the configuration store: 1 at the
// end of the stream, 0 when a malformed entry number stopped the read.
int read_config_pieces(FILE* stream);

}  // namespace logcfg
