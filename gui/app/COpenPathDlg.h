// The end of a recovery run that wrote files: what was recovered (and what
// could not be), with Open, which shows the run folder in the desktop's
// file manager.
#pragma once

#include "CImageDialog.h"

class CImageButton;
class CNoFlashStatic;

class COpenPathDlg : public CImageDialog {
  Q_OBJECT
 public:
  COpenPathDlg(const QString& text, const QString& folder, QWidget* parent = nullptr);

  QString text() const;
  CImageButton* open_button() const { return open_; }

 private:
  QString folder_;
  CNoFlashStatic* label_ = nullptr;
  CImageButton* open_ = nullptr;
};
