// Where recovered files go: a folder typed or chosen with the folder
// dialog. A folder on the partition being recovered from is refused
// (writing there could overwrite the very data being recovered), also when
// it lies in a mounted image of that partition.
#pragma once

#include "CImageDialog.h"

class QLineEdit;
class CImageButton;

class CSetRecoverPath : public CImageDialog {
  Q_OBJECT
 public:
  // `device` and `start`: the disk or image being scanned and the byte its
  // partition starts at.
  CSetRecoverPath(const QString& device, quint64 start, QWidget* parent = nullptr);

  // The folder proposed when the dialog opens: at first RecoverFiles in the
  // current folder, then the last one chosen with Browse.
  static QString& default_folder();

  QString path() const { return path_; }
  QLineEdit* path_box() const { return box_; }
  CImageButton* ok_button() const { return ok_; }

  // Checks the typed folder; true when it may receive the files. Otherwise
  // the reason has been shown.
  bool accept_path();
  // Shows why `folder` may not receive files from the partition at byte
  // `start` of `device` (it lies on it, or cannot be written) and answers
  // true; false when it may.
  static bool refused(const QString& folder, const QString& device, quint64 start, QWidget* parent);

 public slots:
  void accept() override;

 private:
  void browse();

  QString device_;
  quint64 start_;
  QString path_;
  QLineEdit* box_ = nullptr;
  CImageButton* ok_ = nullptr;
};
