/*
 * Builds labels, links and the close and OK buttons as children of the dialog, which therefore
 * deletes them; the caller supplies the positions.
 */
#include "dialog_parts.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>

#include "CImageButton.h"
#include "CImageDialog.h"
#include "CStaticLink.h"
#include "language.h"

QLabel* place_label(CImageDialog* dialog, const QString& text, int x, int y, int pixel_height, int weight, int width) {
  auto* label = new QLabel(text, dialog);
  dialog->apply_font(label, pixel_height, weight);
  label->setAttribute(Qt::WA_TranslucentBackground);
  // Measured only after apply_font, since both width and height depend on the label's final font;
  // the 2 extra pixels are added only when no width was given.
  const QFontMetrics metrics(label->font());
  label->setGeometry(x, y, width > 0 ? width : metrics.horizontalAdvance(text) + 2, metrics.height());
  return label;
}

CStaticLink* place_link(CImageDialog* dialog, const QString& text, const QString& target, int x, int y, int width) {
  auto* link = new CStaticLink(dialog);
  link->setText(text);
  link->set_target(target);
  link->set_colours(kLinkColour, kLinkHoverColour);
  dialog->apply_font(link, 13, 400, true);
  link->setGeometry(x, y, width, 14);
  return link;
}

void add_close_and_ok(CImageDialog* dialog, int x, int y, const QString& ok_image, int ok_x, int ok_y) {
  auto* close = new CImageButton(dialog);
  auto* ok = new CImageButton(dialog);
  // Loading stops at the first image that fails, so one warning covers both buttons; the clicks
  // are connected below either way.
  const bool loaded = dialog->load_button(close, QStringLiteral("button_close.png"), x, y) &&
                      dialog->load_button(ok, ok_image, ok_x, ok_y, get_text(3011));
  if (!loaded) {
    QMessageBox::warning(dialog, dialog->windowTitle(), QStringLiteral("CAbout::InitBtnCtrl"));
  }
  QObject::connect(close, &QAbstractButton::clicked, dialog, &QDialog::reject);
  QObject::connect(ok, &QAbstractButton::clicked, dialog, &QDialog::accept);
}
