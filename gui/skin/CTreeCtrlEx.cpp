/*
 * Keeps each item's tick in its check state and any further state image in a role of its own,
 * which takes precedence when the image is chosen. Mouse presses on a box and Space both end in
 * toggle_and_notify, which applies the tick rule and then tells the parent window. The delegate
 * that paints the box also supplies its rectangle for hit testing, so the drawn and the clickable
 * box agree. An image list has to be created before images can be added to it.
 */
#include "CTreeCtrlEx.h"

#include "window_message.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace {

// Draws items with the tree's image lists: the normal list supplies the
// icon, the state list (when it has an image for the item's state index)
// replaces the check indicator.
class TreeDelegate : public QStyledItemDelegate {
 public:
  explicit TreeDelegate(CTreeCtrlEx* tree) : QStyledItemDelegate(tree), tree_(tree) {}

  // Asks the style where it puts the box once the option is filled in, so the item's icon and text
  // count in the layout. An item without a check state gives an empty rectangle, which contains no
  // point.
  QRect check_rect(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    if (!(opt.features & QStyleOptionViewItem::HasCheckIndicator)) return {};
    return style_of(opt)->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, opt.widget);
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QPixmap* state_image =
        tree_->image_list(CTreeCtrlEx::kStateImages).at(CTreeCtrlEx::state_image_index(tree_->itemFromIndex(index)));
    const QRect check = check_rect(option, index);
    // With no image for this index, or no box to put it in, the style draws the item in its usual
    // way.
    if (state_image == nullptr || check.isEmpty()) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    QStyleOptionViewItem rest = option;
    initStyleOption(&rest, index);
    // The style must not draw its own box under the image. The rest of the item starts just right
    // of the box: one whose last pixel is at x = 17 leaves the rest starting at 18.
    rest.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    rest.rect.setLeft(check.right() + 1);
    style_of(rest)->drawControl(QStyle::CE_ItemViewItem, &rest, painter, rest.widget);
    QRect target(QPoint(), state_image->size());
    target.moveCenter(check.center());
    painter->drawPixmap(target.topLeft(), *state_image);
  }

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const QVariant image_index = index.data(CTreeCtrlEx::kImageIndexRole);
    if (!image_index.isValid()) return;
    const CTreeCtrlEx::ImageList& normal = tree_->image_list(CTreeCtrlEx::kNormalImages);
    // An index outside the list leaves the option alone, so an icon set on the item itself still
    // shows.
    if (const QPixmap* icon = normal.at(image_index.toInt())) {
      option->icon = QIcon(*icon);
      option->decorationSize = normal.size;
      option->features |= QStyleOptionViewItem::HasDecoration;
    }
  }

 private:
  static QStyle* style_of(const QStyleOptionViewItem& option) {
    return option.widget != nullptr ? option.widget->style() : nullptr;
  }

  CTreeCtrlEx* tree_;
};

// Looks at direct children only, and is true for an item without children. apply_tick asks it only
// about ancestors, which have at least one child.
bool all_children_ticked(const QTreeWidgetItem* item) {
  for (int i = 0; i < item->childCount(); ++i)
    if (!CTreeCtrlEx::is_ticked(item->child(i))) return false;
  return true;
}

void set_subtree(QTreeWidgetItem* item, bool ticked) {
  CTreeCtrlEx::set_ticked(item, ticked);
  for (int i = 0; i < item->childCount(); ++i) set_subtree(item->child(i), ticked);
}

// Has to descend below unticked items: a folder with one of its two children ticked is itself
// unticked.
bool subtree_has_tick(const QTreeWidgetItem* item) {
  if (CTreeCtrlEx::is_ticked(item)) return true;
  for (int i = 0; i < item->childCount(); ++i)
    if (subtree_has_tick(item->child(i))) return true;
  return false;
}

// The control toggles boxes itself; a user-checkable item would be toggled
// a second time by the item delegate.
void strip_user_checkable(QTreeWidgetItem* item) {
  if (item->flags() & Qt::ItemIsUserCheckable) item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
  for (int i = 0; i < item->childCount(); ++i) strip_user_checkable(item->child(i));
}

}  // namespace

// The pointer leads into the vector, so it is good only until the list is next added to or
// emptied.
const QPixmap* CTreeCtrlEx::ImageList::at(int index) const {
  if (index < 0 || index >= static_cast<int>(images.size())) return nullptr;
  return &images[static_cast<size_t>(index)];
}

CTreeCtrlEx::CTreeCtrlEx(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  // A view does not own its delegate; the tree frees this one as its QObject parent.
  setItemDelegate(new TreeDelegate(this));
}

QTreeWidgetItem* CTreeCtrlEx::add_item(QTreeWidgetItem* parent, const QString& text) {
  auto* item = new QTreeWidgetItem(QStringList{text});
  item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
  // The check state is what gives the item a box; without it state_image_index reports
  // kNoStateImage.
  item->setCheckState(0, Qt::Unchecked);
  if (parent != nullptr)
    parent->addChild(item);
  else
    addTopLevelItem(item);
  return item;
}

bool CTreeCtrlEx::is_ticked(const QTreeWidgetItem* item) {
  return item != nullptr && item->checkState(0) == Qt::Checked;
}

void CTreeCtrlEx::set_ticked(QTreeWidgetItem* item, bool ticked) {
  if (item == nullptr) return;
  // state_image_index looks at this role first, so a leftover value would hide the new tick.
  // Setting the check state also gives a box to an item that had none.
  item->setData(0, kStateImageRole, QVariant());
  item->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
}

void CTreeCtrlEx::apply_tick(QTreeWidgetItem* item) {
  if (item == nullptr) return;
  bool ticked = !is_ticked(item);
  set_subtree(item, ticked);
  for (QTreeWidgetItem* parent = item->parent(); parent != nullptr; parent = parent->parent()) {
    // Once one ancestor is cleared, those above it cannot be full either, so they are cleared
    // without looking at their children. With A ticked and B not, a click on B ticks their folder;
    // a further click on A clears the folder and everything above it.
    ticked = ticked && all_children_ticked(parent);
    set_ticked(parent, ticked);
  }
}

bool CTreeCtrlEx::any_ticked() const {
  for (int i = 0; i < topLevelItemCount(); ++i)
    if (subtree_has_tick(topLevelItem(i))) return true;
  return false;
}

void CTreeCtrlEx::create_image_list(ImageListKind kind, QSize size) {
  ImageList& list = kind == kNormalImages ? normal_images_ : state_images_;
  list.size = size;
  // Items keep their stored indices, which now refer to whatever images are added next.
  list.images.clear();
  if (kind == kNormalImages) setIconSize(size);
  viewport()->update();
}

int CTreeCtrlEx::add_image(ImageListKind kind, const QPixmap& image) {
  ImageList& list = kind == kNormalImages ? normal_images_ : state_images_;
  // A list that was never created still has the default QSize, which is invalid.
  if (image.isNull() || !list.size.isValid()) return -1;
  list.images.push_back(
      image.size() == list.size ? image : image.scaled(list.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  viewport()->update();
  // The first image gets index 0. In the state list that index means no box, so the unticked and
  // ticked images have to be the second and third added.
  return static_cast<int>(list.images.size()) - 1;
}

int CTreeCtrlEx::add_image_file(ImageListKind kind, const QString& path) { return add_image(kind, QPixmap(path)); }

const CTreeCtrlEx::ImageList& CTreeCtrlEx::image_list(ImageListKind kind) const {
  return kind == kNormalImages ? normal_images_ : state_images_;
}

void CTreeCtrlEx::set_item_image(QTreeWidgetItem* item, int index) {
  if (item != nullptr) item->setData(0, kImageIndexRole, index);
}

int CTreeCtrlEx::state_image_index(const QTreeWidgetItem* item) {
  if (item == nullptr) return kNoStateImage;
  const QVariant other = item->data(0, kStateImageRole);
  if (other.isValid()) return other.toInt();
  const QVariant check = item->data(0, Qt::CheckStateRole);
  if (!check.isValid()) return kNoStateImage;
  return check.toInt() == Qt::Checked ? kTicked : kUnticked;
}

void CTreeCtrlEx::set_state_image_index(QTreeWidgetItem* item, int index) {
  if (item == nullptr) return;
  // Three cases: 1 and 2 are plain ticks, 0 or less removes the box, and a higher index such as 5
  // is stored in the role over an unticked check state.
  if (index == kUnticked || index == kTicked) {
    set_ticked(item, index == kTicked);
  } else if (index <= kNoStateImage) {
    item->setData(0, kStateImageRole, QVariant());
    item->setData(0, Qt::CheckStateRole, QVariant());
  } else {
    // Keep a box to draw the image in; it counts as unticked.
    item->setCheckState(0, Qt::Unchecked);
    item->setData(0, kStateImageRole, index);
  }
}

bool CTreeCtrlEx::hit_check_box(const QPoint& viewport_pos, QTreeWidgetItem** hit) const {
  const QModelIndex index = indexAt(viewport_pos);
  if (!index.isValid() || index.column() != 0) return false;
  // Only this tree's own delegate can tell where the box is; under another delegate no position
  // counts as a hit.
  const auto* delegate = dynamic_cast<const TreeDelegate*>(itemDelegateForIndex(index));
  if (delegate == nullptr) return false;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  // The item's visual rectangle, the same one it is painted in, puts the box in viewport
  // coordinates.
  option.rect = visualRect(index);
  if (!delegate->check_rect(option, index).contains(viewport_pos)) return false;
  if (hit != nullptr) *hit = itemFromIndex(index);
  return true;
}

void CTreeCtrlEx::toggle_and_notify(QTreeWidgetItem* item) {
  // The tick is applied first, so the receiver finds the item and its relatives in their new
  // state.
  apply_tick(item);
  skin::send_message(parentWidget(), skin::kTreeCheckClicked, 0, reinterpret_cast<std::intptr_t>(item));
}

bool CTreeCtrlEx::toggle_on_check_box(QMouseEvent* event) {
  QTreeWidgetItem* item = nullptr;
  if (event->button() != Qt::LeftButton || !hit_check_box(event->position().toPoint(), &item)) return false;
  toggle_and_notify(item);
  event->accept();
  return true;
}

void CTreeCtrlEx::mousePressEvent(QMouseEvent* event) {
  // A press on a box skips the base class, so ticking does not change the selection or the current
  // item.
  if (!toggle_on_check_box(event)) QTreeWidget::mousePressEvent(event);
}

void CTreeCtrlEx::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second press of a double click on a box is a second toggle, not an
  // expand or collapse of the item.
  if (!toggle_on_check_box(event)) QTreeWidget::mouseDoubleClickEvent(event);
}

void CTreeCtrlEx::keyPressEvent(QKeyEvent* event) {
  QTreeWidgetItem* item = currentItem();
  // An item without a box leaves Space to the base class.
  if (event->key() == Qt::Key_Space && item != nullptr && state_image_index(item) != kNoStateImage) {
    toggle_and_notify(item);
    event->accept();
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

void CTreeCtrlEx::rowsInserted(const QModelIndex& parent, int start, int end) {
  // An invalid parent index stands for the top level, whose items hang under the invisible root.
  // Items can arrive with whole subtrees attached, which the recursive strip covers; end is
  // inclusive.
  QTreeWidgetItem* owner = parent.isValid() ? itemFromIndex(parent) : invisibleRootItem();
  for (int row = start; owner != nullptr && row <= end; ++row)
    if (QTreeWidgetItem* item = owner->child(row)) strip_user_checkable(item);
  QTreeWidget::rowsInserted(parent, start, end);
}
