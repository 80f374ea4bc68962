// The main window: frameless and skinned ("bg_main.png"), with its own
// title-bar buttons (History, menu, minimise, close) and pop-up menu (Home,
// Help, About). It holds the selection page and the results page at (0, 39)
// and shows one of them at a time on the page-switch message 0x465; it is
// the receiver of every engine notice (EngineNotices).
#pragma once

#include <QPointer>
#include <functional>
#include <vector>

#include "CImageDialog.h"
#include "CScanFileDlg.h"
#include "CSelectStepDlg.h"
#include "engine_notices.h"

class CImageButton;
class CImageMenu;
struct scan_control;

class CFennickDlg : public CImageDialog {
  Q_OBJECT
 public:
  // Messages the main window takes.
  static constexpr int kSwitchPage = 0x465;  // wparam: the page kind
  static constexpr int kOfferDeepScan = 0x479;
  enum PageKind { kStart = 0, kScanning = 1, kFinished = 2, kImporting = 3 };

  // Commands of the title bar and the menu.
  static constexpr int kCommandMinimise = 1001;
  static constexpr int kCommandMenu = 1002;
  static constexpr int kCommandHistory = 1003;
  static constexpr int kCommandHome = 32776;
  static constexpr int kCommandHelp = 32779;
  static constexpr int kCommandAbout = 32780;

  explicit CFennickDlg(QWidget* parent = nullptr);
  ~CFennickDlg() override;

  EngineNotices* notices() { return &notices_; }
  CSelectStepDlg* select_page() const { return select_page_; }
  CScanFileDlg* results_page() const { return results_page_; }
  bool results_shown() const { return results_shown_; }
  bool scan_live() const { return scan_live_; }
  CImageButton* history_button() const { return history_; }

  // Posts a page switch (any thread that owns no widget may call it too).
  void post_page(PageKind kind);
  // Shows a page now (GUI thread); what message 0x465 does.
  void switch_page(int kind);

  // What the results page gives the main window: how many files it holds,
  // its stop procedure (asks, and closes the program when told to), and its
  // views to build when a scan ends. Set by the results page.
  struct ResultsHooks {
    std::function<int()> file_count;
    std::function<void()> stop_and_maybe_close;
    std::function<void()> build_views;
    std::function<void()> prepare_second_scan;
  };
  void set_results_hooks(ResultsHooks hooks) { hooks_ = std::move(hooks); }

  // The engine's finished notice (GUI thread): see engine_notices.h.
  void scan_finished();

  // Starts the scan the GUI state describes (partition, quick or deep,
  // folder or whole partition) with a new scan control; the results page
  // shows its notices. False when the engine refused to start it.
  bool start_scan();
  scan_control* current_scan_control() const { return scan_control_; }
  // Stops a scan that still runs in the engine (one left paused by a save)
  // because its result is being left, and waits for it to end; its
  // finished notice changes no page. True when no scan runs any more, so
  // its result may be freed.
  bool stop_live_scan();
  static constexpr int kStopWaitMs = 10000;

  // Closes the window and ends the program without asking.
  void close_now();

  // History: asks for a scan-state file and loads it.
  void import_dialog();
  // Loads a scan-state file: finds the partition it was saved from and
  // starts the load, whose notices fill the results page as a scan's do.
  // False (the user is told) when the file is missing or matches no
  // attached partition.
  bool import_scan_state(const QString& path);
  // How many times the deep-scan offer was made (for tests).
  int deep_scan_offers() const { return deep_scan_offers_; }

  // The address Home opens, from the settings ("home_page").
  static QString home_page();
  // The help file installed beside the program.
  static QString help_file();

 signals:
  void deep_scan_offered();

 protected:
  void customEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Escape does not close the main window: it would skip the close rules.
  void reject() override {}

 private:
  void build_title_bar();
  void build_menu();
  void run_command(int command);
  void offer_deep_scan();
  void connect_notices();
  // Starts a scan or a load of the current partition with a new scan
  // control; false (after going back to the start page) when it did not.
  bool start_operation(uint32_t method, uint32_t mode, const QByteArray& path, uint64_t key);

  EngineNotices notices_;
  CImageButton* history_ = nullptr;
  CImageButton* menu_button_ = nullptr;
  CImageButton* minimise_ = nullptr;
  CImageButton* close_ = nullptr;
  CImageMenu* menu_ = nullptr;
  QPointer<CSelectStepDlg> select_page_;
  QPointer<CScanFileDlg> results_page_;
  scan_control* scan_control_ = nullptr;
  std::vector<scan_control*> finished_controls_;  // destroyed with the window
  bool stopping_to_leave_ = false;
  int late_finishes_ = 0;  // stopped scans that did not end in time
  bool results_shown_ = false;
  bool scan_live_ = false;
  bool closing_ = false;
  int deep_scan_offers_ = 0;
  ResultsHooks hooks_;
};
