// An owner-drawn pop-up menu: items of 100 × 24 pixels, an icon band at the
// left, the item's PNG icon at (5, 2) and its text at (38, 5); the active
// item is filled in the selected colour.
#pragma once

#include <QColor>
#include <QMenu>

class CImageMenu : public QMenu {
  Q_OBJECT
 public:
  static constexpr int kItemWidth = 100;
  static constexpr int kItemHeight = 24;
  static constexpr int kIconBandWidth = 30;

  explicit CImageMenu(QWidget* parent = nullptr);

  // Adds an item with its icon (a full path; a missing icon is not drawn).
  QAction* add_image_item(const QString& icon_path, const QString& text);

  void set_colours(const QColor& icon_band, const QColor& item, const QColor& selected);
  QColor icon_band_colour() const { return icon_band_colour_; }
  QColor item_colour() const { return item_colour_; }
  QColor selected_colour() const { return selected_colour_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void paint_item(QPainter& painter, QAction* action) const;

  QColor icon_band_colour_{227, 227, 227};
  QColor item_colour_{243, 243, 243};
  QColor selected_colour_{137, 195, 255};
};
