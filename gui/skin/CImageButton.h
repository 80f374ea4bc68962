// A push button drawn from a PNG strip of four frames of equal width side by
// side: 0 normal, 1 mouse over, 2 pressed, 3 disabled. The button takes the
// size of one frame; its text, when set, is drawn over the frame in one of
// three font types and five colour styles.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>
#include <QRect>
#include <array>

class CImageButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum Frame { kNormal = 0, kHover = 1, kPressed = 2, kDisabled = 3 };
  enum Align { kAlignLeft = 0, kAlignCenter = 1, kAlignRight = 2 };

  explicit CImageButton(QWidget* parent = nullptr);

  // Loads the strip (a full path) and resizes the button to one frame.
  // A missing or unreadable image returns false; the caller reports it.
  bool load_image(const QString& path);
  bool has_image() const { return !strip_.isNull(); }

  // 1 = 13 px weight 400, 2 = 15 px weight 500, 3 = 16 px weight 600.
  void set_font_type(int type);
  // 0 white; 1..4 the green and brown schemes of the skin (see text_colours).
  void set_colour_style(int style);
  void set_alignment(Align align);
  Align alignment() const { return align_; }

  // The frame shown now, from the button's state.
  Frame current_frame() const;

  // Pure rules, also used by tests.
  static Frame frame_for(bool enabled, bool pressed, bool hovered);
  static QRect frame_rect(int strip_width, int strip_height, Frame frame);
  static std::array<QColor, 4> text_colours(int style);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QFont fitted_font(int width) const;

  QPixmap strip_;
  int colour_style_ = 3;
  Align align_ = kAlignCenter;
  bool hovered_ = false;
};
