// The selection page: a two-step wizard over the main window's body. Step 1
// picks the kinds of file (CSelectTypeDlg), step 2 the place to scan
// (CSelectLocalDlg); Next, Back and Scan move between them. Scan records the
// choice in the GUI state and asks the main window to start the scan.
#pragma once

#include <functional>

#include "CImageDialog.h"

class CImageButton;
class CNoFlashStatic;
class CSelectLocalDlg;
class CSelectTypeDlg;
class QLabel;

class CSelectStepDlg : public CImageDialog {
  Q_OBJECT
 public:
  // `start_scan` runs when Scan has a target: it switches the main window to
  // the scanning page and starts the scan.
  CSelectStepDlg(QWidget* parent, CImageButton* history_button, std::function<void()> start_scan);

  int step() const { return step_; }
  void show_step(int step);
  CSelectTypeDlg* type_page() const { return type_page_; }
  CSelectLocalDlg* location_page() const { return location_page_; }
  CImageButton* next_button() const { return next_; }
  CImageButton* back_button() const { return back_; }
  CImageButton* scan_button() const { return scan_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void scan_pressed();

  int step_ = 1;
  QLabel* headers_[2] = {};
  CNoFlashStatic* titles_[2] = {};
  CSelectTypeDlg* type_page_ = nullptr;
  CSelectLocalDlg* location_page_ = nullptr;
  CImageButton* next_ = nullptr;
  CImageButton* back_ = nullptr;
  CImageButton* scan_ = nullptr;
  CImageButton* history_button_ = nullptr;
  std::function<void()> start_scan_;
};
