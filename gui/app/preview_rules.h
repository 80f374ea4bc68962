// What the preview shows and how much of a file it reads.
#pragma once

#include <QString>
#include <cstdint>

namespace preview {

// Files up to this size are previewed (read whole into memory).
constexpr std::uint64_t kMaxPreviewSize = 0x800000;

// Whether a file with this extension (lower case, without its dot) is shown
// as a picture: the picture kinds of the type page, while pictures are
// among the kinds the user looks for.
bool is_picture(const QString& extension);

}  // namespace preview
