/*
 * Lets the user pick where to scan and writes the choice into the GuiState singleton. The
 * constructor builds the controls, starts the engine and fills listing_, which serves both the
 * disk view and the later search for the partition that holds a folder. A kLocationChosen message
 * reaches set_location through customEvent, and the location_kind_ stored there decides which
 * branch choose_target takes. Attaching an image replaces the whole listing, so a tile index is
 * good for the current listing alone.
 */
#include "CSelectLocalDlg.h"

#include <QFileDialog>
#include <QStandardPaths>

#include "CImageButton.h"
#include "CMessageDlg.h"
#include "CNoFlashStatic.h"
#include "corehub.h"
#include "devio.h"
#include "gui_state.h"
#include "language.h"
#include "operations.h"
#include "text_format.h"
#include "window_message.h"

namespace {

// Passes format_text two values every time; with one argument the second is a null string.
QString filled(int text, const QString& first, const QString& second = QString()) {
  return format_text(get_text(text), {first, second});
}

}  // namespace

CSelectLocalDlg::CSelectLocalDlg(QWidget* parent) : CImageDialog(parent, kChildPage) {
  load_background(QStringLiteral("bg_sel_local.png"));
  auto heading = [this](int text, int x, int y, int width) {
    auto* label = new CNoFlashStatic(this);
    label->setText(get_text(text));
    apply_font(label, 17, 700);
    label->setGeometry(x, y, width, 20);
  };
  heading(2406, 70, 36, 300);
  heading(2407, 70, 136, 300);
  common_[0] = new CComLocationDlg(kDesktop, image_folder(), this);
  common_[0]->move(78, 62);
  common_[1] = new CComLocationDlg(kDocuments, image_folder(), this);
  common_[1]->move(400, 62);
  disk_view_ = new CDiskInfoFlowViewerDlg(image_folder(), this);
  disk_view_->setGeometry(70, 160, 900, 300);
  add_image_ = new CImageButton(this);
  load_button(add_image_, QStringLiteral("btn_add_image.png"), 820, 131, get_text(2400));
  connect(add_image_, &QAbstractButton::clicked, this, &CSelectLocalDlg::choose_image_file);
  note_ = new CNoFlashStatic(this);
  note_->setGeometry(70, 464, 900, 36);
  note_->setWordWrap(true);
  note_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  apply_font(note_, 12, 400);
  note_->setStyleSheet(QStringLiteral("color: rgb(180, 90, 30)"));

  // The order matters: start_engine stores the partition interface that list_disks_again hands to
  // list_disks. The listing also writes to the tiles, the disk view and the note, so these must
  // exist by now. The -1 asks for no particular device.
  start_engine();
  list_disks_again(-1);
}

// The static flag lets qv_init_engine run once per process, however many pages are created. The
// first call queues the images with qv_add_image before the engine starts; later calls use
// qv_attach_image on the running engine. Both interface tables are fetched again on each call.
void CSelectLocalDlg::start_engine() {
  static bool started = false;
  GuiState& state = GuiState::instance();
  if (!started) {
    started = true;
    for (const QString& image : state.images_to_attach) qv_add_image(QFile::encodeName(image).constData());
    qv_init_engine();
  } else {
    // Started before (another main window of this process): attach late.
    for (const QString& image : state.images_to_attach) qv_attach_image(QFile::encodeName(image).constData());
  }
  // Emptied so that a second page in the same process does not attach the same images again.
  state.images_to_attach.clear();
  state.partition_iface = qv_get_ui_partition_interface();
  state.file_iface = qv_get_ui_file_intertace();
}

// Rebuilds the tiles and the note from a fresh listing, then picks a location so that the page has
// a choice to start from. select_device is the device whose first tile should be selected, or a
// negative number for no preference.
void CSelectLocalDlg::list_disks_again(int select_device) {
  disk_view_->clear();
  listing_ = list_disks(GuiState::instance().partition_iface);
  for (const PartitionTile& tile : listing_.tiles) disk_view_->add_tile(tile);
  note_->setText(unopened_note());
  note_->setToolTip(note_->text());

  // Turns a device number into a tile index. With first_tile_of_device = {0, 3}, device 1 gives
  // tile 3, while -1 or 5 fails the range check and gives -1. The next step then falls back to
  // tile 0 if there are tiles at all.
  int select = select_device >= 0 && select_device < static_cast<int>(listing_.first_tile_of_device.size())
                   ? listing_.first_tile_of_device[static_cast<size_t>(select_device)]
                   : -1;
  if (select < 0 && !listing_.tiles.empty()) select = 0;
  if (select >= 0) {
    common_[0]->set_checked(false);
    common_[1]->set_checked(false);
    disk_view_->select(select);
  } else {
    // With no tile to select, the desktop becomes the choice. Its tile is ticked here because
    // set_location only unticks the other groups.
    common_[0]->set_checked(true);
    set_location(kDesktop);
  }
}

// One line for each disk that could not be opened, with its path and reason; an empty string when
// there are none, which leaves the note blank.
QString CSelectLocalDlg::unopened_note() const {
  QStringList lines;
  for (const UnopenedDisk& disk : listing_.unopened) lines << filled(2402, disk.path, disk.reason);
  return lines.join(QLatin1Char('\n'));
}

// Compares partition pointers, not contents, so the pointer has to come from the current listing
// to be found.
QString CSelectLocalDlg::drive_of(const partition* part) const {
  for (const PartitionTile& tile : listing_.tiles) {
    if (tile.part == part) return tile.drive;
  }
  return QStringLiteral("?");
}

// Cancelling the file dialog gives an empty path, and then nothing changes.
void CSelectLocalDlg::choose_image_file() {
  const QString path = QFileDialog::getOpenFileName(this, get_text(2401), QString(), get_text(2405));
  if (!path.isEmpty()) attach_image(path);
}

bool CSelectLocalDlg::attach_image(const QString& path) {
  // The reason is worked out before the engine is given the file, so both failure messages below
  // can show it.
  const QString problem = open_problem(path);
  QFileInfo info(path);
  // Missing files and folders are turned away before the engine sees them. A folder gets its own
  // wording, a missing file the text from open_problem.
  if (!info.exists() || info.isDir()) {
    CMessageDlg::show_message(filled(2404, info.isDir() ? QStringLiteral("it is a folder") : problem), QString(),
                              CMessageDlg::kWaitForClick | CMessageDlg::kIcon | CMessageDlg::kIconError, this);
    return false;
  }
  // A negative result means failure. Otherwise it is the device number, which list_disks_again
  // uses as an index to select the new image's first tile.
  const int device = qv_attach_image(QFile::encodeName(path).constData());
  if (device < 0) {
    CMessageDlg::show_message(filled(2404, problem), QString(),
                              CMessageDlg::kWaitForClick | CMessageDlg::kIcon | CMessageDlg::kIconError, this);
    return false;
  }
  list_disks_again(device);
  return true;
}

// Records the kind and unticks the groups it does not belong to. For kDocuments, the desktop tile
// and the disk view are cleared and the documents tile is left as it is.
void CSelectLocalDlg::set_location(int kind) {
  location_kind_ = kind;
  // The three groups are exclusive.
  if (kind != kDesktop) common_[0]->set_checked(false);
  if (kind != kDocuments) common_[1]->set_checked(false);
  if (kind != kPartitionTile) disk_view_->clear_checks();
}

// The message's wparam carries the location kind. Other events go on to the base class.
void CSelectLocalDlg::customEvent(QEvent* event) {
  if (skin::WindowMessage::message_of(event) != kLocationChosen) return CImageDialog::customEvent(event);
  set_location(static_cast<int>(static_cast<skin::WindowMessage*>(event)->wparam()));
}

bool CSelectLocalDlg::choose_target() {
  GuiState& state = GuiState::instance();
  if (location_kind_ == kPartitionTile) {
    CDiskInfoWidget* tile = disk_view_->checked_tile();
    if (tile == nullptr) {
      CMessageDlg::show_message(get_text(2080), QString(), CMessageDlg::kIcon | CMessageDlg::kIconWarning, this);
      return false;
    }
    // A partition scan is folder_scan 0 with the root as its path. The target fields are written
    // only after a ticked tile is found, so the warning above leaves the previous target
    // untouched.
    state.folder_scan = 0;
    state.scan_path = QStringLiteral("/");
    state.current_partition = tile->tile().part;
    state.drive_label = tile->tile().drive;
    state.scan_mode = 1;
    return true;
  }
  if (location_kind_ == kDesktop || location_kind_ == kDocuments) {
    return choose_folder_target(static_cast<LocationKind>(location_kind_));
  }
  return false;
}

bool CSelectLocalDlg::choose_folder_target(LocationKind kind) {
  GuiState& state = GuiState::instance();
  const bool desktop = kind == kDesktop;
  const QString folder =
      QStandardPaths::writableLocation(desktop ? QStandardPaths::DesktopLocation : QStandardPaths::DocumentsLocation);
  // An empty string is how QStandardPaths says that it cannot determine the folder.
  if (folder.isEmpty()) {
    CMessageDlg::show_message(get_text(desktop ? 2081 : 2082), QString(),
                              CMessageDlg::kIcon | CMessageDlg::kIconWarning, this);
    return false;
  }
  QString inside;
  // Finds the listed partition that holds the folder; a negative index means none does. The path
  // put in inside becomes scan_path, next to the partition it belongs to.
  const int tile = tile_holding(listing_.tiles, folder, &inside);
  // A folder on a disk that is not listed (a network share, say) is not scanned.
  state.current_partition = tile >= 0 ? listing_.tiles[static_cast<size_t>(tile)].part : nullptr;
  if (state.current_partition == nullptr) return false;
  state.folder_scan = 1;
  state.scan_path = inside;
  state.drive_label = listing_.tiles[static_cast<size_t>(tile)].drive;
  state.scan_mode = 1;
  return true;
}
