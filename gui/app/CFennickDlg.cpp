/*
 * Runs the main window: it swaps a selection page and a results page, starts scans and restores in
 * the engine, and turns the engine's notices into page changes. Both start_scan and
 * import_scan_state end in start_operation, which creates the control kept in scan_control_; while
 * that pointer is set, a scan counts as running. Notices come back through notices_, and the
 * finished one clears the pointer and leads to scan_finished. The page change at the end of a scan
 * and the deep-scan offer are posted as window messages, so they run after the current handler has
 * returned.
 */
#include "CFennickDlg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <cstring>

#include "CAboutDlg.h"
#include "CErrorDlg.h"
#include "CImageButton.h"
#include "CImageMenu.h"
#include "CMessageDlg.h"
#include "CScanFileDlg.h"
#include "CScanStepDlg.h"
#include "CSelectLocalDlg.h"
#include "CSelectStepDlg.h"
#include "activity_log.h"
#include "gui_state.h"
#include "language.h"
#include "operations.h"
#include "program_folder.h"
#include "window_message.h"

namespace {

constexpr int kTitleButtonY = 8;
constexpr int kPageTop = 39;

}  // namespace

CFennickDlg::CFennickDlg(QWidget* parent) : CImageDialog(parent) {
  ActivityLog::instance().record({kEventMainWindow, 0, 0, QString()});
  setWindowTitle(QStringLiteral("Vantorel Fennick"));
  setWindowIcon(QIcon(image_folder() + QStringLiteral("app_icon.png")));
  load_background(QStringLiteral("bg_main.png"));
  set_drag_band(kPageTop);
  build_title_bar();
  build_menu();
  // The results page first: the selection page starts the engine, and
  // the engine's tables are handed to both.
  results_page_ = new CScanFileDlg(this);
  results_page_->move(0, kPageTop);
  results_page_->hide();
  // The page is switched before the scan starts. If the start fails, start_operation posts kStart,
  // which is handled later and brings the selection page back.
  select_page_ = new CSelectStepDlg(this, history_, [this] {
    switch_page(kScanning);
    start_scan();
  });
  select_page_->move(0, kPageTop);
  // scan_finished, offer_deep_scan and closeEvent reach the results page through these hooks and
  // test each one before calling it.
  set_results_hooks({[this] { return results_page_->file_count(); }, [this] { results_page_->stop_for_close(); }, [] {},
                     [this] { results_page_->reset_for_new_scan(); }});
  connect_notices();
  // Registered after connect_notices, so a fault notice already has its receiver.
  qv_registered_exception_callback(EngineNotices::callback, notices_.user());
}

CFennickDlg::~CFennickDlg() {
  // Unregistered first, so the engine no longer holds a pointer to notices_ when that member is
  // destroyed.
  qv_registered_exception_callback(nullptr, 0);
  // Controls of scans that have ended are no longer used by the engine.
  for (scan_control* control : finished_controls_) control->destroy(control);
}

void CFennickDlg::connect_notices() {
  connect(&notices_, &EngineNotices::nodes_found, this,
          [this](const std::vector<qv_scan_file_info*>& nodes) { results_page_->take_nodes(nodes); });
  connect(&notices_, &EngineNotices::progress, this,
          [this](int percent, quint64, quint64) { results_page_->progress_panel()->show_progress(percent); });
  connect(&notices_, &EngineNotices::partition_matched, this,
          [](partition* matched) { GuiState::instance().current_partition = matched; });
  connect(&notices_, &EngineNotices::finished, this, [this](int) {
    // Scans end in the order they were stopped or started: one that was
    // given up on after its stop timed out ends first and shows nothing.
    if (late_finishes_ > 0) {
      // After one timed-out stop the count is 1: the old scan's notice takes it to 0, and the next
      // notice belongs to the current scan.
      --late_finishes_;
      return;
    }
    // The control is kept for the destructor instead of being destroyed here. Clearing the pointer
    // also tells stop_live_scan that the scan has ended.
    if (scan_control_ != nullptr) finished_controls_.push_back(scan_control_);
    scan_control_ = nullptr;
    // While stop_live_scan waits, the window is leaving the scan, so no finished page or deep-scan
    // offer is posted.
    if (!stopping_to_leave_) scan_finished();
  });
  connect(&notices_, &EngineNotices::fault, this, [this] { CErrorDlg(this).exec(); });
}

namespace {

// The partition a scan-state file was saved from, told by the engine's
// match notice during qv_searching_for_match_partition (on this thread).
partition* matched_partition = nullptr;
// A plain function cannot capture the dialog, so the result goes through the variable above. Other
// notice codes leave it as it was, and if several matches are told, the last one stays.
void on_state_match(qv_info_to_ui* info) {
  if (info != nullptr && info->code == QV_NOTICE_STATE_MATCH) matched_partition = static_cast<partition*>(info->object);
}

}  // namespace

void CFennickDlg::import_dialog() {
  const QString path = QFileDialog::getOpenFileName(
      this, QString(),
      QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(QStringLiteral("Fennick.res")),
      QStringLiteral("RES files(*.res)"));
  if (path.isEmpty()) return;  // the dialog was cancelled
  import_scan_state(path);
}

// Returns true only when the restore has started. An empty path or one that is not a file is
// refused before any shared state changes.
bool CFennickDlg::import_scan_state(const QString& path) {
  GuiState& state = GuiState::instance();
  if (path.isEmpty()) {
    CMessageDlg::show_message(get_text(2034), QString(), CMessageDlg::kIcon | CMessageDlg::kIconWarning, this);
    return false;
  }
  if (!QFileInfo(path).isFile()) {
    CMessageDlg::show_message(get_text(2035), QString(), CMessageDlg::kIcon | CMessageDlg::kIconWarning, this);
    return false;
  }
  state.imported = 1;
  state.user_stopped = 0;
  state.from_import = 1;
  ActivityLog::instance().record({kEventImport, 0, 0, QString()});
  ui_partition_interface* partitions = state.partition_iface;
  const QByteArray native = QFile::encodeName(path);
  // The match is told by its notice, not by the key: a partition that
  // starts at byte 0 (a bare volume image) answers the key 0.
  matched_partition = nullptr;
  // A path over 255 bytes skips the search, since start_operation could not pass it on either. The
  // match then stays null and the user gets the same message as for a file without a matching
  // partition.
  const uint64_t key = partitions != nullptr && native.size() <= 255
                           ? partitions->qv_searching_for_match_partition(native.constData(), on_state_match)
                           : 0;
  if (matched_partition == nullptr) {
    CMessageDlg::show_message(get_text(2095), QString(), 0, this);
    return false;
  }
  state.current_partition = matched_partition;
  state.drive_label = select_page_->location_page()->drive_of(matched_partition);
  switch_page(kImporting);
  // The key is passed on even when it is 0, since that is a valid answer for a partition at byte
  // 0.
  return start_operation(QV_METHOD_RESTORE, 0, native, key);
}

bool CFennickDlg::start_scan() {
  GuiState& state = GuiState::instance();
  state.imported = 0;
  state.user_stopped = 0;
  state.from_import = 0;
  const bool quick = state.scan_mode == 1;
  // A deep scan always covers the whole partition.
  const QByteArray path = (quick && state.folder_scan == 1 ? state.scan_path : QStringLiteral("/")).toUtf8();
  // A quick scan uses mode 7 and covers scan_path when folder_scan is 1, otherwise "/". A deep
  // scan ignores folder_scan. Only an import has a key to pass, so it is 0 here.
  return start_operation(quick ? QV_METHOD_QUICK_SCAN : QV_METHOD_DEEP_SCAN, quick ? 7 : QV_MODE_EVERYTHING, path, 0);
}

// Common last step of scans and imports. It returns true once the engine has accepted the
// operation; on each failure it posts kStart, because the callers have already switched to the
// results page.
bool CFennickDlg::start_operation(uint32_t method, uint32_t mode, const QByteArray& path, uint64_t key) {
  GuiState& state = GuiState::instance();
  ui_partition_interface* partitions = state.partition_iface;
  ui_file_interface* files = state.file_iface;
  // The length is stored in a uint8_t: a path of 256 bytes would be recorded as length 0 while
  // memcpy still copied all 256.
  if (partitions == nullptr || files == nullptr || state.current_partition == nullptr ||
      path.size() > 255) {  // the request's length byte
    post_page(kStart);
    return false;
  }
  scan_control_ = qv_get_scan_control();
  // Handed over before the start, so the page already has the control when the first notice
  // arrives.
  results_page_->set_scan_control(scan_control_);

  // Zeroed first, so fields not set below reach the engine as 0.
  qv_scan_operation operation = {};
  operation.header.class_tpye = 0;  // the recovery function
  operation.header.method = method;
  operation.header.size = sizeof operation;
  par_info* target = partitions->par_info_of(state.current_partition);
  operation.data.target = reinterpret_cast<uintptr_t>(target);
  operation.request.mode = mode;
  operation.request.control = scan_control_;
  // The user value and the callback belong together: the callback needs it to find notices_. The
  // constructor registers the same pair for faults.
  operation.request.user = notices_.user();
  operation.request.notify = EngineNotices::callback;
  operation.request.path_length = static_cast<uint8_t>(path.size());
  std::memcpy(operation.request.path, path.constData(), static_cast<size_t>(path.size()));
  operation.request.key = key;

  files->qv_set_filesys_info(files, target);
  const bool started = partitions->start_operation(0, &operation.header) == QV_START_STARTED;
  results_page_->set_engine(partitions, files);
  if (!started) {
    // Nothing runs and no notice will come: the control is free again.
    if (scan_control_ != nullptr) scan_control_->destroy(scan_control_);
    scan_control_ = nullptr;
    // The page holds the same pointer and must drop it, or it would keep a destroyed control.
    results_page_->set_scan_control(nullptr);
    CMessageDlg::show_message(get_text(2025), QString(), CMessageDlg::kIcon | CMessageDlg::kIconError, this);
    post_page(kStart);
  }
  return started;
}

// Returns true when no scan is left running, and false when the wait of kStopWaitMs ran out first.
bool CFennickDlg::stop_live_scan() {
  if (scan_control_ == nullptr) return true;
  // A scan left paused (by a save) is resumed to be stopped; its finished
  // notice comes through the queue to this thread, so it is waited for here.
  stopping_to_leave_ = true;
  // The nested loop below still delivers events, so the window is disabled to keep the user from
  // starting anything else meanwhile.
  setEnabled(false);
  QEventLoop wait;
  // Slots run in the order they were connected, so the handler from connect_notices has already
  // cleared scan_control_ when this one ends the wait.
  const QMetaObject::Connection ended = connect(&notices_, &EngineNotices::finished, &wait, &QEventLoop::quit);
  QTimer::singleShot(kStopWaitMs, &wait, &QEventLoop::quit);
  scan_control_->qv_set_scan_paly(scan_control_);
  scan_control_->qv_set_scan_stop(scan_control_);
  wait.exec();
  disconnect(ended);
  setEnabled(true);
  stopping_to_leave_ = false;
  // The pointer tells the two ways out of the loop apart: null after the finished notice, still
  // set after the timeout.
  if (scan_control_ == nullptr) return true;
  // It did not end in time: its result stays in the engine, and its
  // control is never destroyed, since its thread may still use it.
  ++late_finishes_;
  scan_control_ = nullptr;
  results_page_->set_scan_control(nullptr);
  return false;
}

void CFennickDlg::close_now() {
  // Set before close(), so closeEvent accepts at once instead of calling the stop hook again.
  closing_ = true;
  close();
}

void CFennickDlg::build_title_bar() {
  struct TitleButton {
    CImageButton** button;
    const char* image;
    int x;
    int command;
  };
  // Each row points at the member that receives the new button. Command 2 is the close case in
  // run_command.
  const TitleButton buttons[] = {
      {&history_, "button_back.png", 855, kCommandHistory},
      {&menu_button_, "button_menu.png", 890, kCommandMenu},
      {&minimise_, "button_min.png", 920, kCommandMinimise},
      {&close_, "button_close.png", 950, 2},
  };
  for (const TitleButton& b : buttons) {
    *b.button = new CImageButton(this);
    load_button(*b.button, QString::fromLatin1(b.image), b.x, kTitleButtonY);
    // Copied because the lambda outlives this function, while b refers to a local array.
    const int command = b.command;
    connect(*b.button, &QAbstractButton::clicked, this, [this, command] { run_command(command); });
  }
  history_->setToolTip(QStringLiteral("History"));
}

void CFennickDlg::build_menu() {
  menu_ = new CImageMenu(this);
  const QString icons = image_folder() + QStringLiteral("Menu/");
  const struct {
    const char* icon;
    int text;
    int command;
  } items[] = {{"menu_home.png", 2000, kCommandHome},
               {"menu_help.png", 2003, kCommandHelp},
               {"menu_about.png", 2004, kCommandAbout}};
  for (const auto& item : items) {
    QAction* action = menu_->add_image_item(icons + QString::fromLatin1(item.icon), get_text(item.text));
    // Copied for the same reason as in build_title_bar: the table is gone when the action is
    // triggered.
    const int command = item.command;
    connect(action, &QAction::triggered, this, [this, command] { run_command(command); });
  }
}

void CFennickDlg::run_command(int command) {
  switch (command) {
    case 2: close(); break;
    case kCommandMinimise: showMinimized(); break;
    case kCommandMenu: {
      // Right-aligned under the menu button.
      const QPoint below = menu_button_->mapToGlobal(QPoint(menu_button_->width(), menu_button_->height()));
      // With the button's right edge at x 920 and a menu 150 wide, the menu opens at x 770.
      menu_->popup(QPoint(below.x() - menu_->sizeHint().width(), below.y()));
      break;
    }
    case kCommandHistory:
      ActivityLog::instance().record({kEventHistoryButton, 0, 0, QString()});
      import_dialog();
      break;
    case kCommandHome: QDesktopServices::openUrl(QUrl(home_page())); break;
    case kCommandHelp: QDesktopServices::openUrl(QUrl::fromLocalFile(help_file())); break;
    case kCommandAbout: CAboutDlg(this).exec(); break;
    default: break;
  }
}

void CFennickDlg::post_page(PageKind kind) {
  // Qt takes ownership of the posted event. The page kind travels as its first parameter, and
  // customEvent reads it back.
  QCoreApplication::postEvent(this, new skin::WindowMessage(kSwitchPage, kind, 0));
}

// Everything is hidden and cleared first, and each case turns on only what its page needs. An
// unknown kind leaves both pages hidden.
void CFennickDlg::switch_page(int kind) {
  GuiState& state = GuiState::instance();
  select_page_->hide();
  results_page_->hide();
  results_shown_ = false;
  scan_live_ = false;
  state.scan_view = 0;
  // Only the start page enables it again, so the button cannot begin an import while results are
  // shown.
  history_->setEnabled(false);
  switch (kind) {
    case kStart:
      select_page_->show();
      select_page_->show_step(1);
      history_->setEnabled(true);
      break;
    case kScanning:
    case kImporting:
      results_shown_ = scan_live_ = true;
      // Set again here because this page kind decides it, whatever the caller stored before.
      state.from_import = kind == kImporting ? 1 : 0;
      state.scan_view = 1;
      results_page_->show();
      results_page_->scanning_start();
      break;
    case kFinished:
      results_shown_ = true;
      state.from_import = 0;
      results_page_->show();
      results_page_->scan_finished();
      break;
    default: break;
  }
}

void CFennickDlg::scan_finished() {
  GuiState& state = GuiState::instance();
  bool offered = false;
  // A scan stopped by the user gets no deep-scan offer, even with no files found; the flag is then
  // cleared for the next scan.
  if (state.user_stopped == 0) {
    // from_import is read before the page switch below clears it.
    const bool empty = !hooks_.file_count || hooks_.file_count() == 0;
    // A quick scan with 0 files leads to an offer; a deep scan, an import or a single file found
    // does not. A missing file_count hook counts as empty.
    const bool offer = empty && state.scan_mode == 1 && state.from_import == 0;
    post_page(kFinished);
    if (offer) {
      // Posted after kFinished to the same window, so Qt delivers it second and the offer appears
      // over the finished page.
      QCoreApplication::postEvent(this, new skin::WindowMessage(kOfferDeepScan, 0, 0));
      offered = true;
    }
  } else {
    post_page(kFinished);
    state.user_stopped = 0;
  }
  // Called directly, so it runs before the posted page switch. It is skipped after an offer, which
  // resets the results for a second scan.
  if (!offered && hooks_.build_views) hooks_.build_views();
}

void CFennickDlg::offer_deep_scan() {
  ++deep_scan_offers_;
  emit deep_scan_offered();
  // The reset comes before the message, which blocks until the user closes it.
  if (hooks_.prepare_second_scan) hooks_.prepare_second_scan();
  CMessageDlg::show_message(get_text(2051), QString(), CMessageDlg::kIcon | CMessageDlg::kIconWarning, this);
}

void CFennickDlg::customEvent(QEvent* event) {
  const int message = skin::WindowMessage::message_of(event);
  if (message == kSwitchPage) {
    // The cast is made only after message_of has recognised the event; other custom events go to
    // the base class.
    switch_page(static_cast<int>(static_cast<skin::WindowMessage*>(event)->wparam()));
  } else if (message == kOfferDeepScan) {
    offer_deep_scan();
  } else {
    CImageDialog::customEvent(event);
  }
}

void CFennickDlg::closeEvent(QCloseEvent* event) {
  // A live scan is never left at once: its stop procedure asks first and
  // closes the program when told to.
  if (results_shown_ && scan_live_ && !closing_ && hooks_.stop_and_maybe_close) {
    // Tells the rest of the GUI that the stop was asked for by closing the window.
    GuiState::instance().close_pending = 1;
    event->ignore();
    hooks_.stop_and_maybe_close();
    return;
  }
  closing_ = true;
  event->accept();
  QCoreApplication::quit();
}

QString CFennickDlg::home_page() {
  QSettings settings;
  // A stored home_page setting takes precedence over the built-in address; the menu and the About
  // box both use the result.
  return settings.value(QStringLiteral("home_page"), QStringLiteral("https://www.vantorel.example/fennick")).toString();
}

QString CFennickDlg::help_file() { return skin::program_folder() + QStringLiteral("fennick-help.html"); }
