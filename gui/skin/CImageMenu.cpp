/*
 * Replaces the menu's painting while leaving item handling to QMenu. The private style fixes the
 * item size and zeroes the margins, QMenu lays out the actions from that, and paintEvent draws
 * each visible action at the geometry QMenu reports. Icons travel with their actions as a dynamic
 * property, so no separate table has to be kept in step.
 */
#include "CImageMenu.h"

#include "skin_font.h"

#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>

namespace {

constexpr const char* kIconProperty = "image_menu_icon";
const QPoint kIconOffset(5, 2);
// Both offsets count from the item's top-left corner; the text starts 8 pixels to the right of the
// 30 pixel icon band.
const QPoint kTextOffset(38, 5);

// Fixes every item at 100 × 24 and removes the menu's frame and margins, so
// items tile the menu exactly.
class ImageMenuStyle : public QProxyStyle {
 public:
  // Caption and icon do not widen an item. In a 100 pixel item the text has x = 38 to 99, which is
  // 62 pixels, and the rest is cut off.
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override {
    if (type == CT_MenuItem) return {CImageMenu::kItemWidth, CImageMenu::kItemHeight};
    return QProxyStyle::sizeFromContents(type, option, size, widget);
  }

  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    switch (metric) {
      case PM_MenuPanelWidth:
      case PM_MenuHMargin:
      case PM_MenuVMargin:
      case PM_MenuDesktopFrameWidth: return 0;
      default: return QProxyStyle::pixelMetric(metric, option, widget);
    }
  }
};

}  // namespace

CImageMenu::CImageMenu(QWidget* parent) : QMenu(parent) {
  auto* style = new ImageMenuStyle;
  // setStyle does not take ownership, so the menu is made the parent and deletes the style with
  // itself.
  style->setParent(this);
  setStyle(style);
}

QAction* CImageMenu::add_image_item(const QString& icon_path, const QString& text) {
  QAction* action = addAction(text);
  action->setProperty(kIconProperty, QPixmap(icon_path));
  return action;
}

void CImageMenu::set_colours(const QColor& icon_band, const QColor& item, const QColor& selected) {
  icon_band_colour_ = icon_band;
  item_colour_ = item;
  selected_colour_ = selected;
  update();
}

void CImageMenu::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // QMenu::paintEvent is not called, so check marks, shortcuts and submenu arrows are not drawn.
  // This fill covers any area that no item occupies.
  painter.fillRect(rect(), item_colour_);
  painter.setFont(skin::skin_font(15, 400));
  for (QAction* action : actions())
    if (action->isVisible()) paint_item(painter, action);
}

void CImageMenu::paint_item(QPainter& painter, QAction* action) const {
  const QRect item = actionGeometry(action);
  if (item.isEmpty()) return;
  // A disabled item is never shown as selected, even while it is the active one.
  if (action == activeAction() && action->isEnabled()) {
    painter.fillRect(item, selected_colour_);
  } else {
    painter.fillRect(item, item_colour_);
    painter.fillRect(QRect(item.topLeft(), QSize(kIconBandWidth, item.height())), icon_band_colour_);
  }
  // An action added without add_image_item has no such property; the value is then a null pixmap
  // and just the text is drawn.
  const QPixmap icon = action->property(kIconProperty).value<QPixmap>();
  if (!icon.isNull()) painter.drawPixmap(item.topLeft() + kIconOffset, icon);
  painter.setPen(palette().color(action->isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  const QRect text_area(item.topLeft() + kTextOffset, item.bottomRight());
  painter.drawText(text_area, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, action->text());
}
