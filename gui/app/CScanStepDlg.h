// The scan's progress panel at the top of the results page
// ("bg_scan_step.png"): while scanning, the animation, the count of files
// found, the bar, the remaining time and Pause/Continue/Stop; when done, the
// completed picture, the summary and the export link. The search box is in
// both views.
//
// Everything here runs on the GUI thread: engine notices reach it through
// EngineNotices, already moved there.
#pragma once

#include <QPointer>
#include <QTimer>
#include <functional>

#include "CImageDialog.h"
#include "operations.h"
#include "scan_progress_rules.h"

class CImageButton;
class CNoFlashStatic;
class CPNGSlider;
class CStaticLink;
class QLabel;
class QLineEdit;
class QMovie;

class CScanStepDlg : public CImageDialog {
  Q_OBJECT
 public:
  explicit CScanStepDlg(QWidget* parent = nullptr);
  ~CScanStepDlg() override;

  // The current scan's control table, or null. Whoever destroys the table
  // sets null here first.
  void set_scan_control(scan_control* control) { control_ = control; }
  scan_control* current_scan_control() const { return control_; }

  // The live scan: clock, bar and counters from zero, the one-second timer
  // running, Pause and Stop shown.
  void scanning_view();
  // The scan is over: timer stopped, bar and scan buttons hidden, the
  // summary and (unless the results were imported) the export link shown.
  void finished_view();
  bool finished() const { return finished_; }

  // A progress notice (see scan_progress::bar_step).
  void show_progress(int percent);
  // One file found, and its size (see scan_progress::counted_size).
  void count_file();
  void add_size(quint64 bytes);

  int file_count() const { return file_count_; }
  quint64 total_size() const { return total_size_; }
  int shown_percent() const { return shown_percent_; }
  const scan_progress::Clock& clock() const { return clock_; }
  QString remaining_text() const;
  bool timer_running() const { return timer_.isActive(); }

  // What the one-second timer does: one tick of the remaining-time clock.
  void tick();
  // Pause and Continue: the scan, the buttons and the animation.
  void pause();
  void resume();

  // The stop procedure, run by Stop and by the main window's close button
  // while a scan is live. It stops the timer, pauses the scan and asks
  // (mode 0 when a close is pending, which it clears; mode 1 otherwise):
  //   Stop (1): user_stopped = 1, the scan is resumed and stopped;
  //   No (7): the scan is resumed and stopped;
  //   Save (6): user_stopped = 1, the scan stays paused;
  //   Cancel (2) or the close button (8): the scan and the timer go on.
  // Without a scan control it asks nothing and returns 0. What follows an
  // answer (closing the program, saving the results) is the caller's.
  int stop_procedure();
  // How the question is asked (mode -> answer); a CSaveMsgDlg by default.
  void set_asker(std::function<int(int mode)> asker) { asker_ = std::move(asker); }

  // The controls, for the windows that hold the panel and for tests.
  CPNGSlider* bar() const { return bar_; }
  CImageButton* pause_button() const { return pause_; }
  CImageButton* continue_button() const { return continue_; }
  CImageButton* stop_button() const { return stop_; }
  CStaticLink* export_link() const { return export_link_; }
  QLineEdit* search_box() const { return search_; }
  CNoFlashStatic* status_label() const { return status_; }
  CNoFlashStatic* count_label() const { return count_; }
  CNoFlashStatic* remaining_label() const { return remaining_; }
  QLabel* animation() const { return animation_; }
  QLabel* completed_picture() const { return completed_; }
  QMovie* movie() const { return movie_; }

 signals:
  // The answer of a stop procedure started by the Stop button.
  void stop_answered(int answer);
  void export_requested();
  void search_requested(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void customEvent(QEvent* event) override;

 private:
  void build_controls();
  bool add_button(CImageButton*& button, const QString& image, int text, int x);
  void show_count();
  void show_remaining();
  void fetch_texts();
  int ask(int mode);

  scan_control* control_ = nullptr;
  std::function<int(int)> asker_;
  QTimer timer_;
  scan_progress::Clock clock_;
  int shown_percent_ = 1;
  int file_count_ = 0;
  quint64 total_size_ = 0;
  bool finished_ = false;

  QLabel* animation_ = nullptr;
  QMovie* movie_ = nullptr;
  QLabel* completed_ = nullptr;
  CNoFlashStatic* status_ = nullptr;
  CNoFlashStatic* count_ = nullptr;
  CNoFlashStatic* remaining_ = nullptr;
  CPNGSlider* bar_ = nullptr;
  CImageButton* pause_ = nullptr;
  CImageButton* continue_ = nullptr;
  CImageButton* stop_ = nullptr;
  CStaticLink* export_link_ = nullptr;
  QLineEdit* search_ = nullptr;
};
