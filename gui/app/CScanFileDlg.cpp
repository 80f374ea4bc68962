/*
 * Carries found nodes from the engine into the views, and keeps buttons, search, saving and the
 * release of a result in step with the scan. A batch enters at take_nodes; an admitted file goes
 * on to the browser, the name search and the progress panel, which holds the count. Nodes are
 * passed around as bare pointers into the engine's result, so reset_for_new_scan makes their users
 * let go before it has that result freed. The engine tables must be set before the first batch
 * arrives.
 */
#include "CScanFileDlg.h"

#include "CFennickDlg.h"
#include "CImageButton.h"
#include "CMessageDlg.h"
#include "CSaveMsgDlg.h"
#include "CScanStepDlg.h"
#include "CStaticLink.h"
#include "CWaitDlg.h"
#include "ResultBrowser.h"
#include "file_kinds.h"
#include "found_node.h"
#include "gui_state.h"
#include "language.h"
#include "operations.h"
#include "result_search.h"
#include "scan_state_files.h"
#include "scantree.h"
#include "thumbnail_maker.h"

namespace {
constexpr int kFootButtonY = 580;

bool is_file(uint32_t type) { return type == QV_ENTRY_FILE || type == QV_ENTRY_DELETED_FILE; }
}  // namespace

CScanFileDlg::CScanFileDlg(CFennickDlg* main_window)
    : CImageDialog(main_window, kChildPage), main_window_(main_window) {
  load_background(QStringLiteral("bg_scan.png"));
  progress_ = new CScanStepDlg(this);
  progress_->move(0, 0);
  browser_ = new ResultBrowser(this, image_folder());
  browser_->setGeometry(0, 64, 1000, 567);
  search_ = new ResultSearch(this);
  connect(progress_, &CScanStepDlg::search_requested, this, &CScanFileDlg::search);
  // The name search carries each node as an integer, its address as take_node gave it, so the
  // matches are cast back before the browser gets them.
  connect(search_, &ResultSearch::matches_found, this, [this](const std::vector<std::uintptr_t>& values) {
    std::vector<qv_scan_file_info*> nodes;
    nodes.reserve(values.size());
    for (std::uintptr_t value : values) nodes.push_back(reinterpret_cast<qv_scan_file_info*>(value));
    browser_->add_search_matches(nodes);
  });
  // The browser reaches down to y = 64 + 567 = 631 and so covers the foot at 580. The buttons are
  // created after it because later siblings stack on top in Qt.
  home_ = new CImageButton(this);
  load_button(home_, QStringLiteral("btn_home.png"), 45, kFootButtonY, get_text(2000));
  deep_scan_ = new CImageButton(this);
  load_button(deep_scan_, QStringLiteral("btn_Deep_Scan.png"), 655, kFootButtonY, get_text(3004));
  recover_ = new CImageButton(this);
  load_button(recover_, QStringLiteral("btn_Recover.png"), 820, kFootButtonY, get_text(3015));
  recovery_ = new RecoveryRun(this);
  connect(recovery_, &RecoveryRun::finished, this, &CScanFileDlg::recovery_ended);
  connect(recover_, &QAbstractButton::clicked, this, &CScanFileDlg::recover);
  connect(browser_, &ResultBrowser::preview_requested, this, &CScanFileDlg::preview);
  connect(home_, &QAbstractButton::clicked, this, &CScanFileDlg::go_home);
  connect(deep_scan_, &QAbstractButton::clicked, this, &CScanFileDlg::start_deep_scan);
  connect(progress_, &CScanStepDlg::stop_answered, this, &CScanFileDlg::answer_stop);
  connect(progress_, &CScanStepDlg::export_requested, this, [this] { export_result(); });
  // Comes last because it uses the buttons, the progress panel and the recovery run.
  update_buttons();
}

void CScanFileDlg::set_engine(ui_partition_interface* partitions, ui_file_interface* files) {
  partitions_ = partitions;
  files_ = files;
}

void CScanFileDlg::set_scan_control(scan_control* control) {
  control_ = control;
  progress_->set_scan_control(control);
}

int CScanFileDlg::file_count() const { return progress_->file_count(); }

// Without a file table the whole batch is dropped.
void CScanFileDlg::take_nodes(const std::vector<qv_scan_file_info*>& nodes) {
  if (files_ == nullptr) return;
  for (qv_scan_file_info* node : nodes) take_node(node);
}

// The first kind in kind_order that accepts the extension wins, so a file that fits two kinds is
// listed and counted once.
std::optional<FileKind> CScanFileDlg::wanted_kind(const QString& extension) {
  for (FileKind kind : ResultViews::kind_order()) {
    if (is_kind(kind, extension)) return kind;
  }
  return std::nullopt;
}

void CScanFileDlg::take_node(qv_scan_file_info* node) {
  if (node == nullptr) return;
  // Set for folders and unwanted files too: the engine holds a result to release even when no file
  // was counted.
  has_result_ = true;
  const uint32_t type = files_->qv_get_scan_info_type(node);
  browser_->add_path(node);
  // Admitted and excluded files both get the mark, so a file announced three times is counted
  // once. Folders return below without a mark, and add_path above sees every repeat.
  if (files_->get_mark_a(node) != 0) return;  // seen before (a node announced twice)
  if (!is_file(type)) return;
  const QString name = node_name(files_, node);
  const QString extension = node_extension(files_, node, name);
  const std::optional<FileKind> kind = wanted_kind(extension);
  if (!kind) {
    files_->qv_set_file_ui_use(node, 0);
    files_->set_mark_a(node);
    return;
  }
  files_->qv_set_file_ui_use(node, 1);
  browser_->add_file(node, *kind, extension);
  search_->add(name, reinterpret_cast<std::uintptr_t>(node));
  progress_->count_file();
  progress_->add_size(files_->qv_get_scan_info_size(node));
  files_->set_mark_a(node);
}

// Empties the lists and, through scanning_view, the count, so it must run before the first node of
// the new scan is taken.
void CScanFileDlg::scanning_start() {
  scanning_ = true;
  search_->clear();
  browser_->reset(GuiState::instance().file_iface, GuiState::instance().drive_label);
  browser_->set_live(true);
  showing_load_ = GuiState::instance().from_import == 1;
  progress_->scanning_view();
  update_buttons();
}

void CScanFileDlg::scan_finished() {
  // Cleared before update_buttons, which would otherwise still treat the page as busy.
  scanning_ = false;
  browser_->finish();
  progress_->finished_view();
  update_buttons();
  const GuiState& state = GuiState::instance();
  if (state.scan_mode == 1 && !showing_load_ && file_count() > 0) {
    // A hint that fades by itself; it does not hold the results up.
    auto* hint = new CMessageDlg(get_text(2052), QString(), 0, this);
    hint->setAttribute(Qt::WA_DeleteOnClose);
    hint->show();
  }
}

void CScanFileDlg::update_buttons() {
  const GuiState& state = GuiState::instance();
  // A deep scan is offered on a quick scan's result, not on a loaded one;
  // it and Home wait until the running scan has ended.
  deep_scan_->setVisible(state.scan_mode == 1 && state.from_import == 0 && !showing_load_);
  const bool busy = scanning_ || recovery_->running();
  deep_scan_->setEnabled(!busy);
  home_->setEnabled(!busy);
  // With no scan or recovery running and a count of 0, Home works but Recover stays disabled.
  recover_->setEnabled(!busy && file_count() > 0);
}

void CScanFileDlg::search(const QString& text) {
  if (text.isEmpty()) return;
  browser_->begin_search_results();
  CWaitDlg wait(CWaitDlg::kSearching, this);
  int matches = 0;
  // The slot writes to locals of this function, so it is disconnected before they go. If the
  // search does not start, matches stays 0 and the warning below is shown.
  const QMetaObject::Connection ended = connect(search_, &ResultSearch::finished, &wait, [&wait, &matches](int count) {
    matches = count;
    wait.done(0);
  });
  if (search_->start(text)) wait.exec();
  disconnect(ended);
  if (matches == 0) {
    CMessageDlg::show_message(get_text(2049), QString(), CMessageDlg::kIcon | CMessageDlg::kIconWarning, this);
  }
}

void CScanFileDlg::reset_for_new_scan() {
  GuiState& state = GuiState::instance();
  // The lists, the search and a recovery point into the result about to be freed.
  recovery_->stop();
  search_->clear();
  browser_->reset(nullptr, QString());
  // The previous result of the partition is released in the engine once
  // no scan uses it any more.
  const bool ended = main_window_->stop_live_scan();
  if (has_result_ && ended && partitions_ != nullptr && state.current_partition != nullptr) {
    partitions_->qv_free_file_system_data(partitions_->par_info_of(state.current_partition));
  }
  // A second call then releases nothing until take_node has seen another node.
  has_result_ = false;
  scanning_ = false;
  update_buttons();
}

// stop_procedure returns its answer without emitting stop_answered; only the Stop button emits it.
// The answer is therefore passed on here, and is handled once on either route.
void CScanFileDlg::stop_for_close() { answer_stop(progress_->stop_procedure()); }

// Only No and Save need work here. For Stop, Cancel and the close button the panel has already
// stopped the scan or let it go on.
void CScanFileDlg::answer_stop(int answer) {
  if (answer == CSaveMsgDlg::kNo) {
    // Nothing may read the result once it is released.
    recovery_->stop();
    browser_->pictures()->clear();
    // Closing during a scan: the stop procedure has told the scan to stop;
    // once it has ended its result is released, then the program closes.
    if (main_window_->stop_live_scan() && partitions_ != nullptr && GuiState::instance().current_partition != nullptr) {
      partitions_->reserved2();
      partitions_->qv_free_file_system_data(partitions_->par_info_of(GuiState::instance().current_partition));
    }
    has_result_ = false;
    main_window_->close_now();
  } else if (answer == CSaveMsgDlg::kSave) {
    main_window_->post_page(CFennickDlg::kFinished);
    export_result();
  }
}

void CScanFileDlg::export_result() {
  if (export_state_) {
    export_state_();
  } else {
    scan_state_files::export_scan_state(this);
  }
  // The flag is read after the export. At 1 it also lets go_home leave without asking and keeps
  // the link hidden in finished_view.
  if (GuiState::instance().imported == 1) progress_->export_link()->hide();
}

void CScanFileDlg::go_home() {
  GuiState& state = GuiState::instance();
  if (state.imported == 0 && file_count() > 0) {
    CSaveMsgDlg question(CSaveMsgDlg::kLeavingResults, this);
    const int answer = question.exec();
    // The question's close button stays on the results; Cancel goes on
    // without saving (the text asks whether to continue).
    if (answer == CSaveMsgDlg::kClosed) return;
    // The export has to come before the reset below, which releases the result being saved.
    if (answer == CSaveMsgDlg::kSave) export_result();
  }
  reset_for_new_scan();
  main_window_->post_page(CFennickDlg::kStart);
}

void CScanFileDlg::start_deep_scan() {
  reset_for_new_scan();
  GuiState& state = GuiState::instance();
  // Mode 2 hides the Deep Scan button in update_buttons and leaves out the hint in scan_finished,
  // since both require mode 1.
  state.scan_mode = 2;
  state.folder_scan = 0;  // a deep scan covers the whole partition
  main_window_->switch_page(CFennickDlg::kScanning);
  main_window_->start_scan();
}
