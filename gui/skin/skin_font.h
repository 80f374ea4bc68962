// Fonts of the skinned windows: a pixel height and a weight on the 100-900
// scale (400 normal, 700 bold). The skin names Tahoma; where it is missing the
// usual sans-serif faces of a Linux desktop stand in for it.
#pragma once

#include <QFont>

namespace skin {

QFont skin_font(int pixel_height, int weight = 400, bool underline = false);

}  // namespace skin
