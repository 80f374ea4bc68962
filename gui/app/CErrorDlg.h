// The fault dialog: shown when the engine met a processor fault, before it
// ends the process. It points the user to the engine's log.
#pragma once

#include "CImageDialog.h"

class CStaticLink;

class CErrorDlg : public CImageDialog {
  Q_OBJECT
 public:
  explicit CErrorDlg(QWidget* parent = nullptr);
  CStaticLink* log_link() const { return log_link_; }
  // The engine's log: qv_log_file.log in the current folder.
  static QString log_path();

 private:
  CStaticLink* log_link_ = nullptr;
};
