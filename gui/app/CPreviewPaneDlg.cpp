/*
 * Describes one selected file and shows a picture of it when one can be made. show_file sets
 * node_, puts up the placeholder and the texts, and may ask the thumbnail maker for a picture;
 * picture_ready replaces the placeholder when the answer fits node_. showing_picture_ tells which
 * of the two is up.
 */
#include "CPreviewPaneDlg.h"

#include <QLabel>

#include "CImageButton.h"
#include "CNoFlashStatic.h"
#include "found_node.h"
#include "language.h"
#include "operations.h"
#include "preview_rules.h"
#include "result_list.h"
#include "skin_font.h"
#include "thumbnail_maker.h"

namespace {
constexpr QPoint kPicturePlace(11, 11);
constexpr int kTextLeft = 12;
constexpr int kTextWidth = 198;
}  // namespace

CPreviewPaneDlg::CPreviewPaneDlg(QWidget* parent, ThumbnailMaker* pictures)
    : CImageDialog(parent, kChildPage), pictures_(pictures) {
  load_background(QStringLiteral("bg_previewPane.png"));
  picture_ = new QLabel(this);
  picture_->setGeometry(QRect(kPicturePlace, kPictureBox));
  picture_->setAlignment(Qt::AlignCenter);
  name_ = new CNoFlashStatic(this);
  name_->setGeometry(kTextLeft, 232, kTextWidth, 40);
  name_->setFont(skin::skin_font(13, 600));
  name_->setWordWrap(true);
  details_ = new CNoFlashStatic(this);
  details_->setGeometry(kTextLeft, 276, kTextWidth, 110);
  details_->setFont(skin::skin_font(12, 400));
  details_->setWordWrap(true);
  details_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  preview_ = new CImageButton(this);
  load_button(preview_, QStringLiteral("btn_Preview2.png"), (width() - 100) / 2, height() - 44, get_text(2055));
  connect(preview_, &QAbstractButton::clicked, this, [this] {
    if (node_ != nullptr) emit preview_requested(node_);
  });
  connect(pictures_, &ThumbnailMaker::ready, this, &CPreviewPaneDlg::picture_ready);
  // Comes last, since it uses the labels and the button created above.
  show_file(nullptr, nullptr);
}

void CPreviewPaneDlg::show_file(ui_file_interface* files, qv_scan_file_info* node) {
  // A node cannot be described without its files, so it then counts as none.
  node_ = files != nullptr ? node : nullptr;
  preview_->setEnabled(node_ != nullptr);
  // The previous file's picture is removed first, since no new one is requested for a file that is
  // no picture, is empty or is too large.
  show_not_available();
  if (node_ == nullptr) {
    name_->clear();
    details_->clear();
    return;
  }
  const FileRow row = describe_file(files, node_);
  name_->setText(row.name);
  details_->setText(QStringList{row.type, row.size, row.date, row.state}.join(QLatin1Char('\n')));
  const QString extension = node_extension(files, node_, node_name(files, node_));
  const std::uint64_t size = files->qv_get_scan_info_size(node_);
  if (preview::is_picture(extension) && size > 0 && size <= ThumbnailMaker::kMaxFileSize) {
    pictures_->request(node_, size, kPictureBox, true);
  }
}

void CPreviewPaneDlg::picture_ready(qv_scan_file_info* node, QSize box, const QImage& image) {
  // An answer may come after another file was selected; comparing the node drops it, and comparing
  // the box drops pictures made for a different size. A null image leaves the placeholder up.
  if (node != node_ || box != kPictureBox || image.isNull()) return;
  picture_->setPixmap(QPixmap::fromImage(image));
  showing_picture_ = true;
}

void CPreviewPaneDlg::show_not_available() {
  picture_->setPixmap(QPixmap(image_folder() + QStringLiteral("bg_Not_Available.png")));
  showing_picture_ = false;
}
