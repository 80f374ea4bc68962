// A window that shows every skinned control with the installed artwork and
// the active language's texts; it refetches its texts when the language
// changes. The program shows it until its real windows exist, and tests
// render it.
#pragma once

#include "CImageDialog.h"

#include <QString>
#include <vector>

class QWidget;

class SkinDemoDialog : public CImageDialog {
  Q_OBJECT
 public:
  explicit SkinDemoDialog(QWidget* parent = nullptr);
  ~SkinDemoDialog() override;

  // Every widget showing a looked-up text, with its text number.
  struct TextUse {
    QWidget* widget;
    int number;
  };
  const std::vector<TextUse>& text_uses() const { return text_uses_; }

 protected:
  bool event(QEvent* event) override;

 private:
  void build();
  void fetch_texts();

  std::vector<TextUse> text_uses_;
};
