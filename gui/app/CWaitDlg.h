// The wait box: a small skinned window ("bg_wait.png") with the loading
// animation and one line of text, shown modally over its parent while the
// results page searches the found files or reads their information. Only
// its owner closes it (done(), accept(), close()); Escape and a close
// request of the window system do nothing.
#pragma once

#include "CImageDialog.h"

class CNoFlashStatic;
class QLabel;
class QMovie;

class CWaitDlg : public CImageDialog {
  Q_OBJECT
 public:
  // What is waited for; any other value is taken as a search.
  enum Purpose { kReadingInfo = 1, kSearching = 2 };
  explicit CWaitDlg(int purpose = kSearching, QWidget* parent = nullptr);

  CNoFlashStatic* text_label() const { return text_; }
  QLabel* animation() const { return animation_; }
  QMovie* movie() const { return movie_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void fit_text_font();

  CNoFlashStatic* text_ = nullptr;
  QLabel* animation_ = nullptr;
  QMovie* movie_ = nullptr;
};
