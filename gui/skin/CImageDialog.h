// The skinned dialog every window of the GUI derives from: frameless, sized
// by its background image, painted in one pass (background colour, image,
// then the dialog's own drawing), dragged by a band at its top when it is a
// top-level window, optional round corners.
#pragma once

#include <QColor>
#include <QDialog>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <vector>

class CImageButton;
class QPainter;

class CImageDialog : public QDialog {
  Q_OBJECT
 public:
  enum Kind { kWindow, kChildPage };
  // A window is frameless and top-level (its parent only owns it); a child
  // page is drawn inside its parent and is not dragged on its own.
  explicit CImageDialog(QWidget* parent = nullptr, Kind kind = kWindow);

  // The folder images are loaded from: the program folder + "image/".
  QString image_folder() const { return image_folder_; }
  void set_image_folder(const QString& folder);

  // Loads the background (a name relative to the image folder) and resizes
  // the window to it without moving it. A failed load returns false and
  // leaves the window as it is.
  bool load_background(const QString& name);
  const QPixmap& background() const { return background_; }
  void set_background_colour(const QColor& colour);

  // Loads a button strip from the image folder, places the button at (x, y)
  // and keeps it with the dialog. Returns false when the image is missing.
  bool load_button(CImageButton* button, const QString& name, int x, int y, const QString& text = QString());
  void register_button(CImageButton* button);
  const std::vector<QPointer<CImageButton>>& buttons() const { return buttons_; }

  void set_drag_band(int height) { drag_band_ = height; }
  int drag_band() const { return drag_band_; }
  // Rounded window corners of the given size; 0 removes them.
  void set_round_corners(int size);

  // A font from the dialog's own with the given pixel height and weight,
  // applied to a control of the dialog.
  void apply_font(QWidget* control, int pixel_height, int weight, bool underline = false) const;

 protected:
  // Drawing of the dialog's own, called after the background.
  virtual void paint_content(QPainter& painter);

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void update_corner_mask();

  QString image_folder_;
  QPixmap background_;
  QColor background_colour_{Qt::white};
  std::vector<QPointer<CImageButton>> buttons_;
  int drag_band_ = 23;
  int corner_size_ = 0;
  bool dragging_ = false;
  QPoint drag_offset_;
};
