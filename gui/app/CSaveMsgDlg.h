// The question asked before a scan's results are dropped ("bg_saveMSG.png"):
// when the program is closed during a scan, when Stop is pressed, and when
// the user leaves the results. The mode is chosen before the dialog is
// shown; exec() returns the answer.
#pragma once

#include "CImageDialog.h"

class CImageButton;
class CNoFlashStatic;

class CSaveMsgDlg : public CImageDialog {
  Q_OBJECT
 public:
  enum Mode { kClosing = 0, kStopPressed = 1, kLeavingResults = 2 };
  enum Answer { kStop = 1, kCancel = 2, kSave = 6, kNo = 7, kClosed = 8 };

  explicit CSaveMsgDlg(int mode = kStopPressed, QWidget* parent = nullptr);

  // Places the text and the buttons for the mode (an unknown mode is taken
  // as Stop pressed).
  void set_mode(int mode);
  int mode() const { return mode_; }

  CNoFlashStatic* message_label() const { return message_; }
  CImageButton* save_button() const { return save_; }
  CImageButton* stop_button() const { return stop_; }
  CImageButton* no_button() const { return no_; }
  CImageButton* cancel_button() const { return cancel_; }
  CImageButton* close_button() const { return close_; }

  // Escape and the window being closed answer like the close button.
  void reject() override;

 private:
  void fit_message_font();

  int mode_ = kStopPressed;
  CNoFlashStatic* message_ = nullptr;
  CImageButton* close_ = nullptr;
  CImageButton* save_ = nullptr;
  CImageButton* stop_ = nullptr;
  CImageButton* no_ = nullptr;
  CImageButton* cancel_ = nullptr;
  CImageButton* yes_ = nullptr;
};
