// The check-box tree of the results page. Ticking an item ticks or clears
// everything below it and brings its ancestors in line: a folder is ticked
// exactly when all its children are. The control toggles the boxes itself
// (on a press on the check indicator and on Space), so its items carry a
// check state without Qt::ItemIsUserCheckable; after every toggle the parent
// window hears kTreeCheckClicked with the item in lparam.
#pragma once

#include <QPixmap>
#include <QSize>
#include <QTreeWidget>
#include <vector>

class CTreeCtrlEx : public QTreeWidget {
  Q_OBJECT
 public:
  // A fixed-size list of images addressed by index.
  struct ImageList {
    QSize size;
    std::vector<QPixmap> images;
    const QPixmap* at(int index) const;
  };
  enum ImageListKind { kNormalImages, kStateImages };
  // State-image indices as tree check boxes number them.
  enum StateImage { kNoStateImage = 0, kUnticked = 1, kTicked = 2 };
  // Role of column 0 holding an item's index into the normal image list.
  static constexpr int kImageIndexRole = Qt::UserRole + 100;
  // Role holding a state-image index other than 1 and 2.
  static constexpr int kStateImageRole = Qt::UserRole + 101;

  explicit CTreeCtrlEx(QWidget* parent = nullptr);

  // A new unticked item under parent (or at the top when parent is null).
  QTreeWidgetItem* add_item(QTreeWidgetItem* parent, const QString& text);

  static bool is_ticked(const QTreeWidgetItem* item);
  static void set_ticked(QTreeWidgetItem* item, bool ticked);
  // The tick rule of a click on the item's box: the item takes the opposite
  // state, its whole subtree follows, and each ancestor up to the root is
  // ticked when all its children are ticked, cleared otherwise.
  static void apply_tick(QTreeWidgetItem* item);
  // Whether any item is ticked, searched depth-first from the top items.
  bool any_ticked() const;

  // Creates (or empties) the list of the given kind; images are scaled to size.
  void create_image_list(ImageListKind kind, QSize size);
  // Adds an image; returns its index, or -1 when the file cannot be read or
  // the list has not been created.
  int add_image(ImageListKind kind, const QPixmap& image);
  int add_image_file(ImageListKind kind, const QString& path);
  const ImageList& image_list(ImageListKind kind) const;
  void set_item_image(QTreeWidgetItem* item, int index);

  // 0 = no check box, 1 = unticked, 2 = ticked; higher values pick other
  // images of the state list.
  static int state_image_index(const QTreeWidgetItem* item);
  static void set_state_image_index(QTreeWidgetItem* item, int index);

  // Whether a viewport position lies on an item's check indicator; the item
  // is returned through hit when it does.
  bool hit_check_box(const QPoint& viewport_pos, QTreeWidgetItem** hit = nullptr) const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;

 private:
  void toggle_and_notify(QTreeWidgetItem* item);
  // Toggles the box under a left press; false when the press is elsewhere.
  bool toggle_on_check_box(QMouseEvent* event);

  ImageList normal_images_;
  ImageList state_images_;
};
