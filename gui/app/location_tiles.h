// The tiles of the location page: the two common locations (Desktop,
// Documents), one tile per partition, and the scrolling view that lays the
// partition tiles out three to a row. A tile is selected by releasing the
// left button on it; it then shows its check mark and tinted background and
// tells its owner (messages 0x46D and 0x471).
#pragma once

#include <QPixmap>
#include <QWidget>
#include <vector>

#include "disk_listing.h"

class QScrollBar;

// What tiles, the list view and the location page tell each other.
constexpr int kLocationChosen = 0x46D;  // -> location page, wparam = location kind
constexpr int kTileClicked = 0x471;     // -> list view, wparam = tile position

enum LocationKind { kNoLocation = 0, kDesktop = 1, kDocuments = 2, kPartitionTile = 3 };

// The parts every tile shares: background (plain or selected), hover frame,
// check mark, icon and a bold label.
class LocationTile : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 263;
  static constexpr int kHeight = 57;

  LocationTile(const QString& image_folder, QWidget* parent);
  bool checked() const { return checked_; }
  void set_checked(bool checked);
  QString label() const { return label_; }

 signals:
  // The user released the left button on the tile.
  void picked();

 protected:
  void set_icon(const QString& image, QPoint at) {
    icon_ = QPixmap(folder_ + image);
    icon_at_ = at;
  }
  void set_label(const QString& label, QPoint at) {
    label_ = label;
    label_at_ = at;
  }
  virtual void paint_details(QPainter&) {}
  QString folder_;

  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QPixmap background_, selected_background_, check_on_, check_off_, icon_;
  QPoint icon_at_, label_at_;
  QString label_;
  bool checked_ = false;
  bool hovered_ = false;
};

// Desktop (kind 1) or Documents (kind 2).
class CComLocationDlg : public LocationTile {
  Q_OBJECT
 public:
  CComLocationDlg(LocationKind kind, const QString& image_folder, QWidget* parent);
  LocationKind kind() const { return kind_; }

 private:
  LocationKind kind_;
};

// One partition: icon, label, free space and a usage bar.
class CDiskInfoWidget : public LocationTile {
  Q_OBJECT
 public:
  CDiskInfoWidget(const PartitionTile& tile, int position, const QString& image_folder, QWidget* parent);
  const PartitionTile& tile() const { return tile_; }
  int position() const { return position_; }
  // (total − free) × 100 / total, truncated; 0 for an empty partition.
  static int usage_percent(quint64 free_bytes, quint64 total_bytes);

 protected:
  void paint_details(QPainter& painter) override;

 private:
  PartitionTile tile_;
  int position_;
  QPixmap bar_bottom_, bar_top_;
};

// The partition tiles, three to a row, scrolled in steps of 10 pixels.
class CDiskInfoFlowViewerDlg : public QWidget {
  Q_OBJECT
 public:
  CDiskInfoFlowViewerDlg(const QString& image_folder, QWidget* parent);

  void clear();
  CDiskInfoWidget* add_tile(const PartitionTile& tile);
  const std::vector<CDiskInfoWidget*>& tiles() const { return tiles_; }
  // Selects tile i as a click would.
  void select(int index);
  // The checked tile, or null.
  CDiskInfoWidget* checked_tile() const;
  void clear_checks();
  int scroll_position() const;
  int scroll_maximum() const;

  // Where tile i stands with the view scrolled by `scroll` steps.
  static QPoint tile_position(int index, int scroll);
  // The scroll range's maximum for `count` tiles in a view `height` high.
  static int scroll_maximum_for(int count, int height);

 protected:
  void customEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void lay_out();

  QString folder_;
  std::vector<CDiskInfoWidget*> tiles_;
  QScrollBar* scroll_ = nullptr;
  int wheel_rest_ = 0;
};
