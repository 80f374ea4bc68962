// The preview pane beside the file list: a picture of the selected file
// when it is a picture that can be shown, "not available" otherwise, and
// the file's name, size, date, type and state; its Preview button opens
// the full preview.
#pragma once

#include <QSize>

#include "CImageDialog.h"
#include "scantree.h"  // qv_scan_file_info travels in signals

class CImageButton;
class CNoFlashStatic;
class QImage;
class QLabel;
class ThumbnailMaker;
struct ui_file_interface;

class CPreviewPaneDlg : public CImageDialog {
  Q_OBJECT
 public:
  static constexpr QSize kPictureBox{200, 200};

  CPreviewPaneDlg(QWidget* parent, ThumbnailMaker* pictures);

  // The file to describe; null shows an empty pane.
  void show_file(ui_file_interface* files, qv_scan_file_info* node);
  qv_scan_file_info* file() const { return node_; }
  bool showing_picture() const { return showing_picture_; }
  CImageButton* preview_button() const { return preview_; }

 signals:
  void preview_requested(qv_scan_file_info* node);

 private:
  void picture_ready(qv_scan_file_info* node, QSize box, const QImage& image);
  void show_not_available();

  ThumbnailMaker* pictures_;
  QLabel* picture_ = nullptr;
  CNoFlashStatic* name_ = nullptr;
  CNoFlashStatic* details_ = nullptr;
  CImageButton* preview_ = nullptr;
  qv_scan_file_info* node_ = nullptr;
  bool showing_picture_ = false;
};
