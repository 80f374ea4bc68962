// A progress bar drawn from two images: the track at full size and, over it,
// the left part of the fill image in proportion to the position. Optionally
// the position is written as a percentage at the right of the track.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

class CPNGSlider : public QWidget {
  Q_OBJECT
 public:
  explicit CPNGSlider(QWidget* parent = nullptr);

  // Full paths. Loading the track resizes the bar to it. A missing image
  // is not drawn; the calls return whether the image was read.
  bool load_track(const QString& path);
  bool load_fill(const QString& path);

  void set_range(int minimum, int maximum);
  int minimum() const { return minimum_; }
  int maximum() const { return maximum_; }
  void set_position(int position);
  int position() const { return position_; }
  void set_show_percent(bool show);
  void set_text_colour(const QColor& colour);

  // Width of the fill shown: position × image width / maximum; the whole
  // image above the maximum, nothing for a position ≤ 0.
  static int fill_width(int position, int maximum, int image_width);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap track_;
  QPixmap fill_;
  int minimum_ = 0;
  int maximum_ = 100;
  int position_ = 0;
  bool show_percent_ = false;
  QColor text_colour_{Qt::black};
};
