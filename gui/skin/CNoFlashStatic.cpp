#include "CNoFlashStatic.h"

CNoFlashStatic::CNoFlashStatic(QWidget* parent) : QLabel(parent) {
  // Not opaque and no fill: Qt paints the parent under the label first.
  setAutoFillBackground(false);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}
