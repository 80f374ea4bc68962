/*
 * Shows one page of files as a grid of tickable cells and keeps a three-state box in step with
 * their ticks. show_page fills the grid with icons and then requests the pictures; they arrive
 * through picture_ready, which finds the cell by its node in cells_. Ticks made by the user go out
 * as signals, while changes made by the code are hidden behind filling_, so they do not come back
 * as user ticks.
 */
#include "CPagedThumbViewerDlg.h"

#include <QListWidget>
#include <QPainter>

#include "CCheckBoxEx.h"
#include "CNoFlashStatic.h"
#include "language.h"
#include "skin_font.h"
#include "thumbnail_maker.h"

namespace {
constexpr int kNodeRole = Qt::UserRole + 1;
constexpr int kPictureRole = Qt::UserRole + 2;
constexpr int kBoxHeight = 26;
constexpr QSize kCell(132, 132);

// A picture centred on a cell-sized canvas, so every cell lines up.
QIcon framed(const QPixmap& picture) {
  QPixmap canvas(CPagedThumbViewerDlg::kThumbBox);
  canvas.fill(Qt::transparent);
  QPainter painter(&canvas);
  // A 48 by 48 icon on the 112 by 96 canvas lands at 32, 24.
  painter.drawPixmap((canvas.width() - picture.width()) / 2, (canvas.height() - picture.height()) / 2, picture);
  return QIcon(canvas);
}
}  // namespace

CPagedThumbViewerDlg::CPagedThumbViewerDlg(QWidget* parent, const QString& image_folder, ThumbnailMaker* pictures)
    : QWidget(parent), pictures_(pictures) {
  page_box_ = new CCheckBoxEx(this);
  page_box_->load_images(image_folder + QStringLiteral("NoChoose.png"), image_folder + QStringLiteral("Checkall.png"),
                         image_folder + QStringLiteral("HalfSelected.png"));
  page_box_->setText(get_text(2408));
  page_box_->setGeometry(6, 4, 300, 18);
  // The click changes no cell here; it only emits the box's new state for the receiver to act on.
  connect(page_box_, &QAbstractButton::clicked, this,
          [this] { emit page_ticked(page_box_->state() == CCheckBoxEx::kTicked); });

  grid_ = new QListWidget(this);
  grid_->setViewMode(QListView::IconMode);
  grid_->setIconSize(kThumbBox);
  grid_->setGridSize(kCell);
  grid_->setResizeMode(QListView::Adjust);
  grid_->setMovement(QListView::Static);
  grid_->setUniformItemSizes(true);
  grid_->setWordWrap(true);
  grid_->setTextElideMode(Qt::ElideMiddle);
  grid_->setFrameShape(QFrame::NoFrame);
  connect(grid_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    // itemChanged comes for a new icon or role value as well as for a tick, so code that changes
    // items raises filling_ first.
    if (filling_) return;
    update_page_box();
    emit cell_ticked_changed(node_of(item), item->checkState() == Qt::Checked);
  });
  connect(grid_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
    // Clearing the grid leaves no current item, which is not a selection.
    if (item != nullptr) emit cell_selected(node_of(item));
  });
  connect(grid_, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { emit cell_opened(node_of(item)); });

  empty_ = new CNoFlashStatic(this);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setFont(skin::skin_font(15, 500));
  empty_->setText(get_text(2083));
  empty_->hide();
  connect(pictures_, &ThumbnailMaker::ready, this, &CPagedThumbViewerDlg::picture_ready);
}

qv_scan_file_info* CPagedThumbViewerDlg::node_of(const QListWidgetItem* item) {
  return item != nullptr ? reinterpret_cast<qv_scan_file_info*>(item->data(kNodeRole).value<quintptr>()) : nullptr;
}

void CPagedThumbViewerDlg::show_page(const std::vector<Cell>& cells) {
  clear();
  // Raised again here because clear() has just lowered it.
  filling_ = true;
  const QRect area(0, kBoxHeight, width(), height() - kBoxHeight);
  grid_->setGeometry(area);
  empty_->setGeometry(area);
  for (const Cell& cell : cells) {
    auto* item = new QListWidgetItem(framed(cell.icon.pixmap(48, 48)), cell.name);
    item->setData(kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(cell.node)));
    item->setData(kPictureRole, false);
    item->setToolTip(cell.name);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(cell.ticked ? Qt::Checked : Qt::Unchecked);
    grid_->addItem(item);
    cells_.insert(cell.node, item);
  }
  filling_ = false;
  for (const Cell& cell : cells) {
    // Requested only after the fill: picture_ready needs the cell in cells_, and it lowers
    // filling_, which must not happen in the middle of the loop above.
    if (cell.picture) pictures_->request(cell.node, cell.size, kThumbBox);
  }
  empty_->setVisible(cells.empty());
  update_page_box();
}

void CPagedThumbViewerDlg::set_ticked(qv_scan_file_info* node, bool ticked) {
  QListWidgetItem* item = cells_.value(node);
  if (item == nullptr) return;
  filling_ = true;
  item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
  filling_ = false;
  update_page_box();
}

void CPagedThumbViewerDlg::clear() {
  filling_ = true;
  grid_->clear();
  // Clearing the grid deletes its items, so the pointers to them have to go too.
  cells_.clear();
  filling_ = false;
  update_page_box();
}

qv_scan_file_info* CPagedThumbViewerDlg::current_file() const { return node_of(grid_->currentItem()); }

int CPagedThumbViewerDlg::cell_count() const { return grid_->count(); }
// The index must be from 0 to cell_count() - 1: item() gives null outside that range.
bool CPagedThumbViewerDlg::cell_ticked(int index) const { return grid_->item(index)->checkState() == Qt::Checked; }
bool CPagedThumbViewerDlg::cell_has_picture(int index) const { return grid_->item(index)->data(kPictureRole).toBool(); }

void CPagedThumbViewerDlg::picture_ready(qv_scan_file_info* node, QSize box, const QImage& image) {
  QListWidgetItem* item = cells_.value(node);
  // Drops a picture for a page already turned, one made for another box size, and a failed one,
  // whose cell then keeps its icon.
  if (item == nullptr || box != kThumbBox || image.isNull()) return;
  filling_ = true;  // a new picture is no tick
  item->setIcon(framed(QPixmap::fromImage(image)));
  item->setData(kPictureRole, true);
  filling_ = false;
}

void CPagedThumbViewerDlg::update_page_box() {
  int ticked = 0;
  for (int i = 0; i < grid_->count(); ++i) ticked += grid_->item(i)->checkState() == Qt::Checked ? 1 : 0;
  // Testing for no ticks first matters for an empty grid, where 0 also equals the count and would
  // show as ticked. Two ticks in three cells give kThird.
  page_box_->set_state(ticked == 0                 ? CCheckBoxEx::kUnticked
                       : ticked == grid_->count() ? CCheckBoxEx::kTicked
                                                  : CCheckBoxEx::kThird);
}
