// A label for skinned backgrounds: it never fills its background, so its
// text is drawn straight over what the parent painted (QLabel draws only
// its text) and changing the text does not flash the label's rectangle.
#pragma once

#include <QLabel>

class CNoFlashStatic : public QLabel {
  Q_OBJECT
 public:
  explicit CNoFlashStatic(QWidget* parent = nullptr);
};
