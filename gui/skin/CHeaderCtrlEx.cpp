/*
 * Paints the whole header itself, in the order background, titles with separators, check box,
 * while QHeaderView keeps the column sizes, the scrolling and the presses beside the box. A press
 * on the box changes the state and then reports it to the parent of the list, two levels above the
 * header. set_check_state() called from code only repaints, so the page can show a new state
 * without getting a message back.
 */
#include "CHeaderCtrlEx.h"

#include "program_folder.h"
#include "window_message.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

// Room left for the check box before the first column's title.
constexpr int kTitleMargin = 4;
// 4 + 17 + 4 = 25 pixels from the column's left edge.
constexpr int kFirstTitleLeft = CHeaderCtrlEx::kCheckBoxLeft + CHeaderCtrlEx::kCheckBoxSize + kTitleMargin;

}  // namespace

CHeaderCtrlEx::CHeaderCtrlEx(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setSectionsClickable(true);
  setHighlightSections(false);
  const QString folder = skin::image_folder();
  load_background(folder + "list_hearder.bmp");
  load_separator(folder + "list_split.bmp");
  load_check_images(folder + "NoChoose.png", folder + "Checkall.png", folder + "HalfSelected.png");
}

void CHeaderCtrlEx::load_background(const QString& path) {
  background_ = QPixmap(path);
  viewport()->update();
}

void CHeaderCtrlEx::load_separator(const QString& path) {
  separator_ = QPixmap(path);
  viewport()->update();
}

void CHeaderCtrlEx::load_check_images(const QString& none, const QString& all, const QString& some) {
  check_images_[kCheckNone] = QPixmap(none);
  check_images_[kCheckAll] = QPixmap(all);
  check_images_[kCheckSome] = QPixmap(some);
  viewport()->update();
}

void CHeaderCtrlEx::set_check_state(int state) {
  // The state is an index into check_images_, so values outside 0 to 2 are ignored.
  if (state < kCheckNone || state > kCheckSome) return;
  check_state_ = state;
  viewport()->update();
}

void CHeaderCtrlEx::set_header_height(int height) {
  // A negative height counts as 0 and gives the height back to the style.
  header_height_ = height > 0 ? height : 0;
  updateGeometry();
  // The owning view lays out its header from sizeHint on a geometry update.
  if (parentWidget() != nullptr) parentWidget()->updateGeometry();
  viewport()->update();
}

QSize CHeaderCtrlEx::sizeHint() const {
  QSize hint = QHeaderView::sizeHint();
  if (header_height_ > 0) hint.setHeight(header_height_);
  return hint;
}

bool CHeaderCtrlEx::on_check_box(int x) const {
  // The box scrolls with the columns, so the offset is added back: with the list scrolled by 10, a
  // press at x = 0 is content position 10 and hits the box. Only x is tested, so the full height
  // of the header counts.
  const int content_x = x + offset();
  return content_x >= kCheckBoxLeft && content_x <= kCheckBoxSize + kCheckBoxLeft;
}

void CHeaderCtrlEx::paint_section_title(QPainter& painter, int logical, int left, int width) const {
  const QString title = model() != nullptr ? model()->headerData(logical, orientation()).toString() : QString();
  // Goes by the place on screen, not the model's column, so the room for the box stays with
  // whichever column is moved to the front. In a first column 100 wide the title gets 100 - 25 - 4
  // = 71 pixels.
  const int indent = visualIndex(logical) == 0 ? kFirstTitleLeft : kTitleMargin;
  const QRect text_rect(left + indent, 0, width - indent - kTitleMargin, viewport()->height());
  painter.drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter, title);
}

void CHeaderCtrlEx::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  const QRect area = viewport()->rect();
  if (!background_.isNull()) painter.drawPixmap(area, background_);
  painter.setPen(palette().color(QPalette::ButtonText));
  for (int visual = 0; visual < count(); ++visual) {
    const int logical = logicalIndex(visual);
    if (isSectionHidden(logical)) continue;
    const int left = sectionViewportPosition(logical);
    const int width = sectionSize(logical);
    paint_section_title(painter, logical, left, width);
    // Drawn on the column's last pixel: x = 99 for a column at 0 that is 100 wide. The image is
    // stretched to the header's height.
    if (!separator_.isNull()) painter.drawPixmap(QRect(left + width - 1, 0, 1, area.height()), separator_);
  }
  const QPixmap& box = check_images_[static_cast<size_t>(check_state_)];
  if (!box.isNull())
    painter.drawPixmap(QRect(kCheckBoxLeft - offset(), kCheckBoxTop, kCheckBoxSize, kCheckBoxSize), box);
}

void CHeaderCtrlEx::mousePressEvent(QMouseEvent* event) {
  // Other presses go to the base class, which handles clicking and resizing columns; a press on
  // the box is kept from it and does not count as a click on the first column.
  if (event->button() != Qt::LeftButton || !on_check_box(event->position().toPoint().x())) {
    QHeaderView::mousePressEvent(event);
    return;
  }
  // From the partly chosen state a press selects all.
  set_check_state(check_state_ == kCheckAll ? kCheckNone : kCheckAll);
  QWidget* list = parentWidget();
  skin::send_message(list != nullptr ? list->parentWidget() : nullptr, skin::kHeaderCheckChanged, 0, check_state_);
  event->accept();
}
