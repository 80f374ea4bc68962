/*
 * Decides from the extension alone whether a file counts as a picture.
 */
#include "preview_rules.h"

#include "gui_state.h"

namespace preview {

bool is_picture(const QString& extension) {
  static const QString kPictures =
      QStringLiteral(".bmp.rle.dib.gif.tif.tiff.jpeg.jpg.jpe.png.ico.icon.exif.psd.arw.cr2.rw2.raw.psp.orf.mrw.indd.x3f.emf.");
  // An inner dot is refused, as "bmp.rle" would match across two entries.
  if (extension.isEmpty() || extension.contains(QLatin1Char('.')) || GuiState::instance().want_graphics == 0) {
    return false;
  }
  return kPictures.contains(QLatin1Char('.') + extension.toLower() + QLatin1Char('.'));
}

}  // namespace preview
