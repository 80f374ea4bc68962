// The message box every window reports through: a frameless skinned box
// ("messageDlg/message.png") centred on the screen with a caption, a
// word-wrapped text, an optional icon and one or two buttons. A box that
// does not wait for a click fades out by itself; the mouse over it stops
// the fade. It can be dragged anywhere.
#pragma once

#include <QTimer>

#include "CImageDialog.h"

class CImageButton;

class CMessageDlg : public CImageDialog {
  Q_OBJECT
 public:
  enum Style {
    kWaitForClick = 0x01,  // without it the box fades out by itself
    kOkCancel = 0x02,      // with kWaitForClick
    kYesNo = 0x04,         // with kWaitForClick; Yes answers OK
    kIcon = 0x08,
    kIconWarning = 0x10,  // with kIcon
    kIconDone = 0x20,
    kIconError = 0x30,  // error wins over the other two
  };
  enum Answer { kOk = 1, kCancel = 2 };

  CMessageDlg(const QString& text, const QString& caption, int style, QWidget* parent = nullptr);

  // Shows the box modally and returns kOk or kCancel.
  static int show_message(const QString& text, const QString& caption = QString(), int style = 0,
                          QWidget* parent = nullptr);

  // The fade: one step every 50 ms lowers the opacity by 3 of 255; at 50 or
  // less the box closes as if OK had been pressed.
  static constexpr int kFadeIntervalMs = 50;
  static constexpr int kFadeStep = 3;
  static constexpr int kFadeEnd = 50;
  int opacity() const { return opacity_; }
  bool fading() const { return fade_.isActive(); }
  QString text() const { return text_; }
  // The icon file for a style, empty when it shows none.
  static QString icon_name(int style);

 protected:
  void paint_content(QPainter& painter) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void add_buttons();
  void fade_step();
  void restore_opacity();

  QString text_;
  QString caption_;
  int style_;
  QPixmap icon_;
  QTimer fade_;
  int opacity_ = 255;
};
