/*
 * Shows one file's bytes on stacked picture, text and hex pages of a skinned dialog. The
 * constructor fixes image_mode_ from the name's extension and adds the pages in the order of the
 * Page values, so one number picks both a page and its button. load() reads the file and hands the
 * bytes to show_bytes(), which fills the pages; show_page() then merely switches between them.
 * Recover saves nothing here: it ends the dialog with kRecover as the result.
 */
#include "CFilePreviewDlg.h"

#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStackedWidget>

#include "CHexEditBase.h"
#include "CImageButton.h"
#include "CMessageDlg.h"
#include "found_file_reader.h"
#include "language.h"
#include "preview_rules.h"
#include "preview_text.h"
#include "skin_font.h"

namespace {
// In dialog coordinates; its size is also the limit a picture is shrunk to in show_bytes().
constexpr QRect kContent(21, 85, 598, 374);
constexpr int kPageButtonY = 50;
constexpr int kFootY = 476;
}  // namespace

CFilePreviewDlg::CFilePreviewDlg(const QString& name, QWidget* parent) : CImageDialog(parent) {
  title_ = QStringLiteral("%1-%2").arg(name, get_text(2088));
  setWindowTitle(title_);
  load_background(QStringLiteral("bg_preview.png"));
  image_mode_ = preview::is_picture(QFileInfo(name).suffix());

  pages_ = new QStackedWidget(this);
  pages_->setGeometry(kContent);
  picture_ = new QLabel(pages_);
  picture_->setAlignment(Qt::AlignCenter);
  text_ = new QPlainTextEdit(pages_);
  text_->setReadOnly(true);
  text_->setFrameShape(QFrame::NoFrame);
  hex_ = new CHexEditBase(pages_);
  hex_->setFrameShape(QFrame::NoFrame);
  pages_->addWidget(picture_);
  pages_->addWidget(text_);
  pages_->addWidget(hex_);

  bool loaded = true;
  const char* images[] = {"btn_Image.png", "btn_Text.png", "btn_Hex.png"};
  const int texts[] = {3008, 3021, 3006};
  int x = 20;
  for (int page = kImagePage; page <= kHexPage; ++page) {
    auto* button = new CImageButton(this);
    button->setCheckable(true);
    // The call stands before "&& loaded" so that a failed button does not keep the later ones from
    // being loaded; one message after the last button reports it.
    loaded = load_button(button, QString::fromLatin1(images[page]), x, kPageButtonY, get_text(texts[page])) && loaded;
    connect(button, &QAbstractButton::clicked, this, [this, page] { show_page(static_cast<Page>(page)); });
    page_buttons_[page] = button;
    // x is not advanced for the hidden button, so Text takes its place at 20. The button still
    // exists, because show_page() sets the check mark on all three.
    if (page == kImagePage && !image_mode_) {
      button->hide();
      continue;
    }
    x += button->width() + 4;
  }
  recover_ = new CImageButton(this);
  loaded = load_button(recover_, QStringLiteral("btn_Recover_pre.png"), 400, kFootY, get_text(3015)) && loaded;
  connect(recover_, &QAbstractButton::clicked, this, [this] { done(kRecover); });
  auto* cancel = new CImageButton(this);
  loaded = load_button(cancel, QStringLiteral("btn_Cancel.png"), 554, kFootY, get_text(3002)) && loaded;
  connect(cancel, &QAbstractButton::clicked, this, &CFilePreviewDlg::reject);
  auto* close = new CImageButton(this);
  loaded = load_button(close, QStringLiteral("messageDlg/btn_close.png"), width() - 34, 8) && loaded;
  connect(close, &QAbstractButton::clicked, this, &CFilePreviewDlg::reject);
  if (!loaded) CMessageDlg::show_message(QStringLiteral("CFilePreviewDlg: button images are missing"), QString(), 0, this);
  show_page(image_mode_ ? kImagePage : kTextPage);
}

bool CFilePreviewDlg::load(ui_partition_interface* partitions, partition* source, qv_scan_file_info* node,
                           quint64 size) {
  // Refused before reading, so an oversized file costs no memory; a size equal to the limit still
  // passes.
  if (size > preview::kMaxPreviewSize) return false;
  bool ok = false;
  const QByteArray bytes = read_found_file(partitions, source, node, size, &ok);
  if (!ok) {
    qWarning("Preview failed");
    return false;
  }
  show_bytes(bytes);
  return true;
}

void CFilePreviewDlg::show_bytes(const QByteArray& bytes) {
  if (image_mode_) {
    const QImage image = QImage::fromData(bytes);
    // Bytes that do not decode leave this false, and a placeholder picture is shown instead.
    picture_decoded_ = !image.isNull();
    QPixmap shown = picture_decoded_ ? QPixmap::fromImage(image)
                                     : QPixmap(image_folder() + QStringLiteral("bg_noPreview.png"));
    // Pictures are shrunk but never enlarged: 1196 x 374 becomes 598 x 187, while a small one
    // stays as it is, centred.
    if (shown.width() > kContent.width() || shown.height() > kContent.height()) {
      shown = shown.scaled(kContent.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    picture_->setPixmap(shown);
  }
  // Filled for pictures too, so their Text and Hex pages work even when decoding failed.
  text_->setPlainText(decode_preview_text(bytes));
  hex_->set_data(bytes);
  hex_->set_read_only(true);
}

CFilePreviewDlg::Page CFilePreviewDlg::page() const { return static_cast<Page>(pages_->currentIndex()); }

void CFilePreviewDlg::show_page(Page page) {
  if (page == kImagePage && !image_mode_) page = kTextPage;
  pages_->setCurrentIndex(page);
  // Clicking a checkable button toggles it, so clicking the current page's button would uncheck
  // it; setting every state here keeps exactly one checked.
  for (int p = kImagePage; p <= kHexPage; ++p) page_buttons_[p]->setChecked(p == page);
}

void CFilePreviewDlg::paint_content(QPainter& painter) {
  painter.setPen(Qt::white);
  painter.setFont(skin::skin_font(14, 500));
  // The font is set first because fontMetrics() measures with the painter's current one. Eliding
  // in the middle keeps the name's start and the title's end.
  painter.drawText(QRect(44, 0, width() - 90, 38), Qt::AlignVCenter | Qt::AlignLeft,
                   painter.fontMetrics().elidedText(title_, Qt::ElideMiddle, width() - 90));
}
