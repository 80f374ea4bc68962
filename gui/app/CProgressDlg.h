// The window of a recovery run: the file being copied, a bar of the files
// done, a waiting line that moves once a second, and Stop, which holds the
// run while it asks whether to stop it.
#pragma once

#include <QTimer>
#include <functional>

#include "CImageDialog.h"

class CImageButton;
class CNoFlashStatic;
class CPNGSlider;
class RecoveryRun;

class CProgressDlg : public CImageDialog {
  Q_OBJECT
 public:
  CProgressDlg(RecoveryRun* run, QWidget* parent = nullptr);

  void set_progress(int percent, const QString& name);
  int percent() const;
  QString file_text() const;
  CImageButton* stop_button() const { return stop_; }
  // The question of Stop; tests answer it themselves.
  void set_stop_question(std::function<bool()> ask) { ask_ = std::move(ask); }
  // Whether the Stop question is open: the end of the run waits for it.
  bool asking() const { return asking_; }

 signals:
  void question_answered();

 public slots:
  void reject() override {}  // Escape does not end a run

 private:
  void ask_to_stop();
  void next_dots();

  RecoveryRun* run_;
  CNoFlashStatic* file_ = nullptr;
  CNoFlashStatic* waiting_ = nullptr;
  CPNGSlider* bar_ = nullptr;
  CImageButton* stop_ = nullptr;
  QTimer dots_;
  int dot_count_ = 0;
  std::function<bool()> ask_;
  bool asking_ = false;
};
