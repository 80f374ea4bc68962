/*
 * Draws the selectable location tiles and passes the user's choice up to the page. LocationTile
 * handles mouse and painting and emits picked on a new selection; its subclasses turn that into a
 * message to their parent. A partition tile's message goes to CDiskInfoFlowViewerDlg, which
 * unchecks the other tiles and then tells its own parent; a CComLocationDlg tells its parent
 * directly. The flow viewer places its tiles by index and scroll step in lay_out, which runs
 * whenever tiles, size or scroll value change.
 */
#include "location_tiles.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include "language.h"
#include "skin_font.h"
#include "text_format.h"
#include "window_message.h"

namespace {

const QColor kHoverFrame(97, 188, 151);
const QColor kSelectedTint(225, 255, 255);
constexpr int kColumns = 3;
constexpr int kColumnPitch = 281;
constexpr int kRowPitch = 65;
constexpr int kMargin = 8;
constexpr int kScrollStep = 10;  // pixels per scroll step
constexpr int kPageSteps = 5;

}  // namespace

// ---- LocationTile ---------------------------------------------------------

LocationTile::LocationTile(const QString& image_folder, QWidget* parent) : QWidget(parent), folder_(image_folder) {
  setFixedSize(kWidth, kHeight);
  setAttribute(Qt::WA_Hover);
  background_ = QPixmap(folder_ + QStringLiteral("diskInfo/disk_bg.png"));
  selected_background_ = QPixmap(folder_ + QStringLiteral("diskInfo/disk_bg_click.png"));
  check_on_ = QPixmap(folder_ + QStringLiteral("diskInfo/radio_on.png"));
  check_off_ = QPixmap(folder_ + QStringLiteral("diskInfo/radio_off.png"));
  setCursor(Qt::PointingHandCursor);
}

// Does not emit picked, so code can check or uncheck a tile without announcing a new choice.
void LocationTile::set_checked(bool checked) {
  if (checked_ == checked) return;
  checked_ = checked;
  update();
}

// Later drawing covers earlier, so the hover frame comes last, after the subclass's details. A
// missing image is skipped and leaves the tint visible.
void LocationTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), checked_ ? kSelectedTint : QColor(Qt::white));
  const QPixmap& back = checked_ ? selected_background_ : background_;
  if (!back.isNull()) painter.drawPixmap(0, 0, back);
  const QPixmap& check = checked_ ? check_on_ : check_off_;
  if (!check.isNull()) painter.drawPixmap(5, 20, check);
  if (!icon_.isNull()) painter.drawPixmap(icon_at_, icon_);
  painter.setFont(skin::skin_font(14, 700));
  painter.setPen(QColor(40, 48, 44));
  const QRect label_box(label_at_, QSize(width() - label_at_.x() - 6, 18));
  painter.drawText(label_box, Qt::AlignLeft | Qt::AlignVCenter,
                   painter.fontMetrics().elidedText(label_, Qt::ElideMiddle, label_box.width()));
  paint_details(painter);
  if (hovered_) {
    painter.setPen(kHoverFrame);
    // drawRect reaches one pixel beyond the given width and height, so the shrunk rectangle keeps
    // the right and bottom edges inside the tile.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void LocationTile::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void LocationTile::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void LocationTile::mouseReleaseEvent(QMouseEvent* event) {
  // A press dragged off the tile before release picks nothing.
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  if (checked_) return;  // selecting the selected tile changes nothing
  set_checked(true);
  emit picked();
}

// ---- CComLocationDlg ------------------------------------------------------

CComLocationDlg::CComLocationDlg(LocationKind kind, const QString& image_folder, QWidget* parent)
    : LocationTile(image_folder, parent), kind_(kind) {
  const bool desktop = kind == kDesktop;
  set_icon(desktop ? QStringLiteral("diskInfo/icon_Desktop.png") : QStringLiteral("diskInfo/icon_Libraries.png"),
           QPoint(20, 5));
  set_label(get_text(desktop ? 2068 : 2092), QPoint(78, 20));
  connect(this, &LocationTile::picked, this, [this] { skin::send_message(parentWidget(), kLocationChosen, kind_); });
}

// ---- CDiskInfoWidget ------------------------------------------------------

CDiskInfoWidget::CDiskInfoWidget(const PartitionTile& tile, int position, const QString& image_folder, QWidget* parent)
    : LocationTile(image_folder, parent), tile_(tile), position_(position) {
  set_icon(tile.system ? QStringLiteral("diskInfo/disk_c.png") : QStringLiteral("diskInfo/disk.png"), QPoint(20, 3));
  set_label(tile.label, QPoint(75, 3));
  // usage_percent truncates, so 90.9 percent counts as 90 and keeps the normal bar; 9 free of 100
  // gives 91 and the full one.
  const bool nearly_full = usage_percent(tile.free_bytes, tile.total_bytes) >= 91;
  bar_bottom_ = QPixmap(
      folder_ + (nearly_full ? QStringLiteral("diskInfo/full_2.png") : QStringLiteral("diskInfo/slider_bottom.png")));
  bar_top_ = QPixmap(folder_ +
                     (nearly_full ? QStringLiteral("diskInfo/full_1.png") : QStringLiteral("diskInfo/slider_top.png")));
  setToolTip(tile.label);
  connect(this, &LocationTile::picked, this, [this] { skin::post_message(parentWidget(), kTileClicked, position_); });
}

// The early return keeps the unsigned subtraction from wrapping, and the product is taken in
// double because bytes × 100 could overflow 64 bits. 50 free of 200 gives 150 × 100 / 200 = 75.
int CDiskInfoWidget::usage_percent(quint64 free_bytes, quint64 total_bytes) {
  if (total_bytes == 0 || free_bytes >= total_bytes) return 0;
  return static_cast<int>(static_cast<double>(total_bytes - free_bytes) * 100.0 / static_cast<double>(total_bytes));
}

void CDiskInfoWidget::paint_details(QPainter& painter) {
  const QRect bar(75, 23, 180, 10);
  if (!bar_bottom_.isNull()) painter.drawPixmap(bar.topLeft(), bar_bottom_);
  const int used = usage_percent(tile_.free_bytes, tile_.total_bytes);
  if (!bar_top_.isNull() && used > 0) {
    // Source and target are the same size, so the image is cut, not squeezed: at 75 percent a
    // 180-pixel image shows its left 135 pixels.
    const int width = bar_top_.width() * used / 100;
    painter.drawPixmap(QRect(bar.x(), bar.y(), width, bar_top_.height()), bar_top_,
                       QRect(0, 0, width, bar_top_.height()));
  }
  constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
  painter.setFont(skin::skin_font(12, 400));
  painter.setPen(QColor(96, 110, 104));
  painter.drawText(QRect(75, 38, 180, 15), Qt::AlignLeft | Qt::AlignVCenter,
                   format_text(get_text(2089), {static_cast<double>(tile_.free_bytes) / kGiB,
                                                static_cast<double>(tile_.total_bytes) / kGiB}));
}

// ---- CDiskInfoFlowViewerDlg -----------------------------------------------

CDiskInfoFlowViewerDlg::CDiskInfoFlowViewerDlg(const QString& image_folder, QWidget* parent)
    : QWidget(parent), folder_(image_folder) {
  scroll_ = new QScrollBar(Qt::Vertical, this);
  scroll_->setSingleStep(1);
  scroll_->setPageStep(kPageSteps);
  connect(scroll_, &QScrollBar::valueChanged, this, [this] { lay_out(); });
}

void CDiskInfoFlowViewerDlg::clear() {
  for (CDiskInfoWidget* tile : tiles_) delete tile;
  // Emptied before the scroll bar moves: setValue can run lay_out through valueChanged, which
  // would otherwise walk deleted tiles.
  tiles_.clear();
  scroll_->setValue(0);
  lay_out();
}

CDiskInfoWidget* CDiskInfoFlowViewerDlg::add_tile(const PartitionTile& tile) {
  // The size before push_back is the new tile's index, which it later sends as its position; it
  // stays right because tiles are only appended or all removed.
  auto* widget = new CDiskInfoWidget(tile, static_cast<int>(tiles_.size()), folder_, this);
  tiles_.push_back(widget);
  widget->show();
  lay_out();
  return widget;
}

// set_checked does not emit picked, so the click message is sent from here. An index out of range,
// such as the -1 of a disk without tiles, is ignored.
void CDiskInfoFlowViewerDlg::select(int index) {
  if (index < 0 || index >= static_cast<int>(tiles_.size())) return;
  tiles_[static_cast<size_t>(index)]->set_checked(true);
  skin::send_message(this, kTileClicked, index);
}

CDiskInfoWidget* CDiskInfoFlowViewerDlg::checked_tile() const {
  for (CDiskInfoWidget* tile : tiles_) {
    if (tile->checked()) return tile;
  }
  return nullptr;
}

void CDiskInfoFlowViewerDlg::clear_checks() {
  for (CDiskInfoWidget* tile : tiles_) tile->set_checked(false);
}

int CDiskInfoFlowViewerDlg::scroll_position() const { return scroll_->value(); }
int CDiskInfoFlowViewerDlg::scroll_maximum() const { return scroll_->maximum(); }

// Tile 4 at scroll 2 is in column 1, row 1: x = 281 + 8 = 289, y = 65 - 20 + 8 = 53.
QPoint CDiskInfoFlowViewerDlg::tile_position(int index, int scroll) {
  return {(index % kColumns) * kColumnPitch + kMargin, (index / kColumns) * kRowPitch - scroll * kScrollStep + kMargin};
}

// 20 tiles fill 7 rows; at height 300 that is (455 - 300 + 8) / 10 = 16 steps, truncated. A
// negative result means everything fits and becomes 0.
int CDiskInfoFlowViewerDlg::scroll_maximum_for(int count, int height) {
  const int rows = (count + kColumns - 1) / kColumns;
  return std::max(0, (rows * kRowPitch - height + kMargin) / kScrollStep);
}

void CDiskInfoFlowViewerDlg::lay_out() {
  const int maximum = scroll_maximum_for(static_cast<int>(tiles_.size()), height());
  // Lowering the maximum can pull the value back and run lay_out again through valueChanged, so
  // the loop below reads the value only after this.
  scroll_->setRange(0, maximum);
  scroll_->setVisible(maximum > 0);
  for (size_t i = 0; i < tiles_.size(); ++i) tiles_[i]->move(tile_position(static_cast<int>(i), scroll_->value()));
}

void CDiskInfoFlowViewerDlg::customEvent(QEvent* event) {
  if (skin::WindowMessage::message_of(event) != kTileClicked) return QWidget::customEvent(event);
  const auto clicked = static_cast<int>(static_cast<skin::WindowMessage*>(event)->wparam());
  for (size_t i = 0; i < tiles_.size(); ++i) {
    // The clicked tile is left alone, as the mouse handler or select has already checked it.
    if (static_cast<int>(i) != clicked) tiles_[i]->set_checked(false);
  }
  // Sent after the unchecking, so a parent that calls checked_tile gets the new choice.
  skin::send_message(parentWidget(), kLocationChosen, kPartitionTile);
}

void CDiskInfoFlowViewerDlg::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Qt::white); }

void CDiskInfoFlowViewerDlg::resizeEvent(QResizeEvent*) {
  const int bar_width = scroll_->sizeHint().width();
  scroll_->setGeometry(width() - bar_width - 1, 1, bar_width, height() - 2);
  // The scroll range depends on the height, so a resize needs a new layout even with the same
  // tiles.
  lay_out();
}

void CDiskInfoFlowViewerDlg::wheelEvent(QWheelEvent* event) {
  // One step per notch (120 units); the scroll bar stops at both ends.
  wheel_rest_ += event->angleDelta().y();
  // The remainder is kept for the next event: three turns of 50 make 150, one notch with 30 left
  // over. Division truncates toward zero, so -150 likewise gives -1 and -30.
  const int notches = wheel_rest_ / 120;
  wheel_rest_ %= 120;
  scroll_->setValue(scroll_->value() - notches);
  event->accept();
}
