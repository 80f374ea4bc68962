// A label that acts as a link: the hand cursor and the hover colour while
// the mouse is over it, and, when open-on-click is set, a left click opens
// its target (or its own text when no target is set) with the desktop's
// handler for it.
#pragma once

#include <QColor>
#include <QLabel>
#include <QUrl>
#include <functional>

class CStaticLink : public QLabel {
  Q_OBJECT
 public:
  // Opens a URL; returns whether it was handed on.
  using Opener = std::function<bool(const QUrl&)>;

  explicit CStaticLink(QWidget* parent = nullptr);

  void set_target(const QString& target) { target_ = target; }
  QString target() const { return target_; }
  void set_open_on_click(bool open) { open_on_click_ = open; }
  void set_colours(const QColor& normal, const QColor& hover);
  bool hovered() const { return hovered_; }
  // Replaces how targets are opened (QDesktopServices::openUrl by default).
  void set_opener(Opener opener) { opener_ = std::move(opener); }

  // What a click opens: the target, or the text when the target is empty.
  QString effective_target() const { return target_.isEmpty() ? text() : target_; }
  // An existing local path becomes a file URL, anything else is read the
  // way a user would type it into a browser.
  static QUrl url_for(const QString& target);
  // Opens the effective target through the opener.
  bool open();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void set_hovered(bool hovered);

  QString target_;
  bool open_on_click_ = true;
  QColor normal_colour_{0, 0, 255};
  QColor hover_colour_{255, 0, 0};
  bool hovered_ = false;
  Opener opener_;
};
