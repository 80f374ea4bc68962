// The preview of one found file, read whole from the scanned partition
// (up to 8 MiB): a picture when its kind is one (decoded by Qt's image
// readers from memory; nothing is written to disk), its text (by its byte
// order mark, else UTF-8, else an 8-bit code page), and a read-only hex
// view. Recover saves this one file.
#pragma once

#include <QByteArray>

#include "CImageDialog.h"

class CHexEditBase;
class CImageButton;
class QLabel;
class QPlainTextEdit;
class QStackedWidget;
struct partition;
struct qv_scan_file_info;
struct ui_partition_interface;

class CFilePreviewDlg : public CImageDialog {
  Q_OBJECT
 public:
  enum Page { kImagePage = 0, kTextPage = 1, kHexPage = 2 };
  // The dialog's answer when Recover is pressed.
  static constexpr int kRecover = 2;

  // `name`: the file's name, shown in the title; its extension decides
  // whether the file is shown as a picture.
  explicit CFilePreviewDlg(const QString& name, QWidget* parent = nullptr);

  // Reads the file (of `size` bytes) through the found-file operations;
  // false when it cannot be read whole.
  bool load(ui_partition_interface* partitions, partition* source, qv_scan_file_info* node, quint64 size);
  // Shows bytes already read (what load() does after reading).
  void show_bytes(const QByteArray& bytes);

  bool image_mode() const { return image_mode_; }
  bool picture_decoded() const { return picture_decoded_; }
  Page page() const;
  void show_page(Page page);
  QString title() const { return title_; }
  QPlainTextEdit* text_view() const { return text_; }
  CHexEditBase* hex_view() const { return hex_; }
  CImageButton* page_button(Page page) const { return page_buttons_[page]; }
  CImageButton* recover_button() const { return recover_; }

 protected:
  void paint_content(QPainter& painter) override;

 private:
  QString title_;
  bool image_mode_ = false;
  bool picture_decoded_ = false;
  QStackedWidget* pages_ = nullptr;
  QLabel* picture_ = nullptr;
  QPlainTextEdit* text_ = nullptr;
  CHexEditBase* hex_ = nullptr;
  CImageButton* page_buttons_[3] = {};
  CImageButton* recover_ = nullptr;
};
