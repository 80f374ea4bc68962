// A tab of the results page (the search-results tab): a child page drawn
// from an active or an inactive image, with a close button near its right
// edge. A press on the tab posts kPageSelected (wparam = index) to the
// owner; the close button posts kPageClosed (wparam = index, lparam = 1).
#pragma once

#include "CImageDialog.h"

#include <QPointer>

class CImageButton;

class CPageCtrl : public CImageDialog {
  Q_OBJECT
 public:
  static constexpr int kCloseRightInset = 15;
  static constexpr int kCloseTop = 3;

  // The owner defaults to the parent.
  explicit CPageCtrl(QWidget* parent = nullptr);

  // Image names relative to the image folder.
  void set_images(const QString& active, const QString& inactive);
  // Shows the active or the inactive image; false when it cannot be loaded.
  bool set_active(bool active);
  bool is_active() const { return active_; }

  void set_index(int index) { index_ = index; }
  int index() const { return index_; }
  void set_owner(QObject* owner) { owner_ = owner; }
  QObject* owner() const;

  CImageButton* close_button() const { return close_button_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place_close_button();
  void post_closed();

  QString active_image_;
  QString inactive_image_;
  bool active_ = false;
  int index_ = 0;
  QPointer<QObject> owner_;
  CImageButton* close_button_;
};
