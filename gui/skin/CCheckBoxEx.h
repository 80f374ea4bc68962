// A check box drawn from three images (unticked, ticked, a third state the
// page gives its own meaning) with its text to the right. A click toggles
// between unticked and ticked and tells the parent (kCheckBoxClicked,
// wparam = the new state, lparam = the box).
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>
#include <array>

class CCheckBoxEx : public QAbstractButton {
  Q_OBJECT
 public:
  enum State { kUnticked = 0, kTicked = 1, kThird = 2 };
  static constexpr int kTextGap = 4;

  explicit CCheckBoxEx(QWidget* parent = nullptr);

  // Full paths; returns false when any image cannot be read (it is then
  // not drawn).
  bool load_images(const QString& unticked, const QString& ticked, const QString& third);
  int state() const { return state_; }
  void set_state(int state);
  void set_text_colour(const QColor& colour);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void toggle_and_notify();

  std::array<QPixmap, 3> images_;
  int state_ = kUnticked;
  QColor text_colour_{Qt::black};
};
