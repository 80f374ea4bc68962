// The header of the file lists: a stretched background image, a one-pixel
// separator image at the right edge of every column, the titles, and a
// select-all check box in the first column. A left press on the box toggles
// it between all and none and tells the list's parent (kHeaderCheckChanged,
// lparam = the new state).
#pragma once

#include <QHeaderView>
#include <QPixmap>
#include <array>

class CHeaderCtrlEx : public QHeaderView {
  Q_OBJECT
 public:
  enum CheckState { kCheckNone = 0, kCheckAll = 1, kCheckSome = 2 };
  static constexpr int kCheckBoxLeft = 4;
  static constexpr int kCheckBoxTop = 5;
  static constexpr int kCheckBoxSize = 17;

  // Loads the default images from the skin's image folder.
  explicit CHeaderCtrlEx(QWidget* parent = nullptr);

  // Image setters take full paths; a missing image is simply not drawn.
  void load_background(const QString& path);
  void load_separator(const QString& path);
  void load_check_images(const QString& none, const QString& all, const QString& some);

  int check_state() const { return check_state_; }
  void set_check_state(int state);

  // 0 = the style's own height.
  void set_header_height(int height);
  int header_height() const { return header_height_; }
  QSize sizeHint() const override;

  // Whether a press at this x (header coordinates) lands on the check box.
  bool on_check_box(int x) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void paint_section_title(QPainter& painter, int logical, int left, int width) const;

  QPixmap background_;
  QPixmap separator_;
  std::array<QPixmap, 3> check_images_;
  int check_state_ = kCheckNone;
  int header_height_ = 0;
};
