/*
 * Runs a two-step wizard whose pages are both created up front and then shown or hidden by
 * show_step. The kinds page controls Next through its kinds_changed signal, and Next and Back do
 * no more than switch steps. Scan asks the location page to store a target in the GUI state and
 * calls start_scan_ only if that succeeded. The history button belongs to the caller and may be
 * null; it is enabled during step 1 alone.
 */
#include "CSelectStepDlg.h"

#include <QKeyEvent>
#include <QLabel>

#include "CImageButton.h"
#include "CNoFlashStatic.h"
#include "CSelectLocalDlg.h"
#include "CSelectTypeDlg.h"
#include "language.h"

namespace {
constexpr int kStepPageTop = 67;
constexpr int kFootButtonY = 580;
}  // namespace

CSelectStepDlg::CSelectStepDlg(QWidget* parent, CImageButton* history_button, std::function<void()> start_scan)
    : CImageDialog(parent, kChildPage), history_button_(history_button), start_scan_(std::move(start_scan)) {
  load_background(QStringLiteral("bg_select_step.png"));
  const char* header_images[2] = {"select_type.png", "select_locat.png"};
  const QRect title_boxes[2] = {{0, 25, 485, 22}, {495, 25, 480, 22}};
  for (int i = 0; i < 2; ++i) {
    headers_[i] = new QLabel(this);
    headers_[i]->setPixmap(QPixmap(image_folder() + QString::fromLatin1(header_images[i])));
    headers_[i]->move(0, 0);
    headers_[i]->adjustSize();
    titles_[i] = new CNoFlashStatic(this);
    titles_[i]->setText(get_text(2300 + i));
    titles_[i]->setAlignment(Qt::AlignCenter);
    titles_[i]->setGeometry(title_boxes[i]);
    apply_font(titles_[i], 19, 600);
  }
  // Both pages are built here, so the engine starts and the disks are listed while step 1 is
  // showing, not when Next is pressed.
  type_page_ = new CSelectTypeDlg(this);
  type_page_->move(0, kStepPageTop);
  location_page_ = new CSelectLocalDlg(this);
  location_page_->move(0, kStepPageTop);

  next_ = new CImageButton(this);
  load_button(next_, QStringLiteral("btn_next.png"), 820, kFootButtonY, get_text(3009));
  back_ = new CImageButton(this);
  load_button(back_, QStringLiteral("btn_back.png"), 45, kFootButtonY, get_text(3000));
  scan_ = new CImageButton(this);
  load_button(scan_, QStringLiteral("btn_scan.png"), 820, kFootButtonY, get_text(3018));
  connect(next_, &QAbstractButton::clicked, this, [this] { show_step(2); });
  connect(back_, &QAbstractButton::clicked, this, [this] { show_step(1); });
  connect(scan_, &QAbstractButton::clicked, this, &CSelectStepDlg::scan_pressed);
  connect(type_page_, &CSelectTypeDlg::kinds_changed, next_, &QWidget::setEnabled);
  // The kinds page sent its first kinds_changed from its constructor, before the connection above
  // existed, so the starting state is read directly.
  next_->setEnabled(type_page_->any_kind_ticked());
  show_step(1);
}

// Step 2 is shown for the value 2 and step 1 for every other value, so step_ is always 1 or 2.
void CSelectStepDlg::show_step(int step) {
  step_ = step == 2 ? 2 : 1;
  const bool types = step_ == 1;
  headers_[0]->setVisible(types);
  headers_[1]->setVisible(!types);
  // The current step's title is white on its band, the other grey.
  titles_[0]->setStyleSheet(types ? QStringLiteral("color: white") : QStringLiteral("color: rgb(130, 146, 139)"));
  titles_[1]->setStyleSheet(types ? QStringLiteral("color: rgb(130, 146, 139)") : QStringLiteral("color: white"));
  // Both header pictures sit at (0, 0), and the second was created after the first title, which
  // puts it higher in the stacking order. Raising the titles keeps both readable over the
  // pictures.
  for (QWidget* title : titles_) title->raise();
  type_page_->setVisible(types);
  location_page_->setVisible(!types);
  next_->setVisible(types);
  back_->setVisible(!types);
  scan_->setVisible(!types);
  if (history_button_ != nullptr) history_button_->setEnabled(types);
}

// The target must be stored before the scan starts, hence the order of the tests. The second test
// also keeps an empty std::function from being called, which would throw.
void CSelectStepDlg::scan_pressed() {
  if (location_page_->choose_target() && start_scan_) start_scan_();
}

// A QDialog hides itself on Escape and presses its default button on Enter, which would not suit a
// page embedded in a window. Returning leaves the event accepted, so it does not travel on to the
// parent.
void CSelectStepDlg::keyPressEvent(QKeyEvent* event) {
  // Escape and Enter do nothing here.
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
  CImageDialog::keyPressEvent(event);
}
