// A QuickTime or ISO media file stored in two pieces. Cameras and phones
// write the media data first and the movie atom (moov) behind it, so a
// file that was cut inside its media data shows it where the walk over its
// top-level atoms expects the movie atom and finds none. The movie atom,
// behind the data in the way, must then start where the media data ends
// plus the gap; its chunk offset tables say where every sample lies, and
// the samples whose first bytes can be checked (MPEG-4 video start codes,
// H.264 and H.265 NAL unit lengths) must be in the first piece before the
// break and in the second behind it.
#pragma once

#include "carve_kind.h"

namespace carve {

// Ends a movie whose media data was not followed by a movie atom as
// broken, kept up to the start of its media data.
int mov_broken(CarveFile* file, uint64_t media_start, uint64_t media_end);

JoinTest join_mov;

}  // namespace carve
