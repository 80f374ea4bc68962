// The About box: the product name, version and build date, and a link to
// the web site.
#pragma once

#include "CImageDialog.h"

class CAboutDlg : public CImageDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
  QString version_text() const { return version_text_; }

 private:
  QString version_text_;
};
