/*
 * Builds Tahoma fonts sized in pixels; the first call registers substitute families for systems
 * without Tahoma.
 */
#include "skin_font.h"

#include <QStringList>

namespace skin {

QFont skin_font(int pixel_height, int weight, bool underline) {
  static const bool substitutes_set = [] {
    QFont::insertSubstitutions("Tahoma", {"DejaVu Sans", "Liberation Sans", "Noto Sans", "Sans Serif"});
    return true;
  }();
  (void)substitutes_set;
  QFont font("Tahoma");
  // Qt accepts only positive pixel sizes, so 0 or less becomes 13.
  font.setPixelSize(pixel_height > 0 ? pixel_height : 13);
  font.setWeight(QFont::Weight(qBound(100, weight, 900)));
  font.setUnderline(underline);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

}  // namespace skin
