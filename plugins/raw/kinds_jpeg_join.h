// A JPEG image stored in two pieces. Its entropy data has one rule a reader
// can check as it goes (every FF byte is followed by a stuffed zero, a
// restart marker, the end of the image or a marker between scans), so the
// data test sees foreign data only where the rule fails, some way behind
// the break. The join test proves a continuation by decoding the joined
// image with libjpeg: it must decode with no warning and end exactly at its
// end-of-image marker.
#pragma once

#include <cstdint>

#include "carve_kind.h"

namespace carve {

// Markers that may follow the entropy data of one scan in a multi-scan
// (progressive) image: tables, restart interval, comments and the next scan.
inline bool jpeg_between_scans(uint8_t marker) {
    return marker == 0xC4 || marker == 0xDA || marker == 0xDB || marker == 0xDC || marker == 0xDD || marker == 0xFE ||
           (marker >= 0xE0 && marker <= 0xEF);
}

// Ends a JPEG whose entropy data failed at file offset `failed` as broken:
// kept up to there when `exact` (another file's header starts there), else
// up to the cluster-sized boundary before it.
int jpeg_broken(CarveFile* file, uint64_t failed, bool exact);

JoinTest join_jpeg;

}  // namespace carve
