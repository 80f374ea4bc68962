// The results page: the progress panel on top while a scan runs and its
// summary afterwards, the found files below, and the Home, Deep Scan and
// Recover buttons at the foot. Found nodes come in batches on the GUI
// thread; each is admitted or excluded by the kinds the user asked for and
// counted.
#pragma once

#include <QPointer>
#include <QTime>
#include <functional>
#include <optional>
#include <vector>

#include "CImageDialog.h"
#include "CProgressDlg.h"
#include "file_kinds.h"
#include "recovery_run.h"

class CFennickDlg;
class CFilePreviewDlg;
class CImageButton;
class COpenPathDlg;
class CSetRecoverPath;
class CScanStepDlg;
class ResultBrowser;
class ResultSearch;
struct partition;
struct qv_scan_file_info;
struct scan_control;
struct ui_file_interface;
struct ui_partition_interface;

class CScanFileDlg : public CImageDialog {
  Q_OBJECT
 public:
  explicit CScanFileDlg(CFennickDlg* main_window);

  CScanStepDlg* progress_panel() const { return progress_; }
  ResultBrowser* browser() const { return browser_; }
  CImageButton* home_button() const { return home_; }
  CImageButton* deep_scan_button() const { return deep_scan_; }
  CImageButton* recover_button() const { return recover_; }

  // The engine tables of the scan being shown (set at every scan start).
  void set_engine(ui_partition_interface* partitions, ui_file_interface* files);
  void set_scan_control(scan_control* control);

  // Node intake (GUI thread): admits, classifies and counts found files.
  void take_nodes(const std::vector<qv_scan_file_info*>& nodes);
  int file_count() const;

  // The page kinds of the main window: a scan or a load runs, or it ended.
  void scanning_start();
  void scan_finished();

  // Searches the found files by name (the search box's Enter): the matches
  // show in the browser's search-results view while a wait box is up.
  void search(const QString& text);
  ResultSearch* name_search() const { return search_; }

  // Empties the page and releases the previous scan's result in the engine.
  void reset_for_new_scan();

  // The stop procedure for the main window's close button; what the answer
  // asks for is done (closing the program included).
  void stop_for_close();

  // How the result is saved (Save answers, the export link): the file
  // dialog and the engine's save by default; tests put their own here.
  void set_export(std::function<void()> export_state) { export_state_ = std::move(export_state); }

  // Preview and recovery. The preview of one file (a message when it is
  // empty, too big or cannot be read); a run of the ticked files into
  // "<chosen folder> at hh_mm_ss" (hour, minute, second blank-padded).
  void preview(qv_scan_file_info* node);
  void recover();
  void recover_single(qv_scan_file_info* node, const QString& name);
  static QString run_folder_name(const QString& chosen, const QTime& time);
  RecoveryRun* recovery() const { return recovery_; }
  CProgressDlg* progress_window() const { return progress_window_; }
  QString recovery_root() const { return recovery_root_; }
  const RecoveryReport& last_report() const { return last_report_; }
  // Tests answer the dialogs: the folder dialog (true: go on), the file
  // dialog of a single file, and look at the preview and the end of a run.
  void set_dialog_answers(std::function<bool(CSetRecoverPath*)> choose_folder,
                          std::function<QString(const QString&)> save_single,
                          std::function<void(CFilePreviewDlg*)> preview_shown,
                          std::function<void(COpenPathDlg*)> end_shown) {
    choose_folder_ = std::move(choose_folder);
    save_single_ = std::move(save_single);
    preview_shown_ = std::move(preview_shown);
    end_shown_ = std::move(end_shown);
  }

 private:
  void take_node(qv_scan_file_info* node);
  // The kind a file with this extension is listed under, when it is wanted.
  static std::optional<FileKind> wanted_kind(const QString& extension);
  void answer_stop(int answer);
  void export_result();
  void go_home();
  void start_deep_scan();
  void update_buttons();
  bool folder_refused(const QString& folder);
  void start_recovery(const QString& folder, std::vector<RecoveryItem> items);
  void recovery_ended(const RecoveryReport& report);

  CFennickDlg* main_window_;
  CScanStepDlg* progress_ = nullptr;
  ResultBrowser* browser_ = nullptr;
  ResultSearch* search_ = nullptr;
  CImageButton* home_ = nullptr;
  CImageButton* deep_scan_ = nullptr;
  CImageButton* recover_ = nullptr;
  ui_partition_interface* partitions_ = nullptr;
  ui_file_interface* files_ = nullptr;
  scan_control* control_ = nullptr;
  bool scanning_ = false;
  bool showing_load_ = false;  // the result comes from a scan-state file
  bool has_result_ = false;    // the engine holds a result of this page's partition
  std::function<void()> export_state_;
  RecoveryRun* recovery_ = nullptr;
  QPointer<CProgressDlg> progress_window_;
  QString recovery_root_;
  RecoveryReport last_report_;
  bool report_waits_ = false;  // the run ended while the Stop question was open
  std::function<bool(CSetRecoverPath*)> choose_folder_;
  std::function<QString(const QString&)> save_single_;
  std::function<void(CFilePreviewDlg*)> preview_shown_;
  std::function<void(COpenPathDlg*)> end_shown_;
};
