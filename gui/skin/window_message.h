// Messages between the GUI's windows. Each message keeps the number the
// windows have always used; a Qt event of type QEvent::User + number carries
// it with its two word-sized arguments.
#pragma once

#include <QEvent>
#include <QObject>
#include <cstdint>

namespace skin {

enum WindowMessageId : int {
  kLanguageChanged = 0x591,      // every registered window: fetch your texts again
  kTreeCheckClicked = 0x8480,    // CTreeCtrlEx -> parent, lparam = QTreeWidgetItem*
  kHeaderCheckChanged = 0x8466,  // CHeaderCtrlEx -> list's parent, lparam = new state
  kListSorting = 0x4B1,          // CListCtrlEx -> parent, before its rows are sorted
  kCheckBoxClicked = 0x8496,     // CCheckBoxEx -> parent
  kPageSelected = 0x475,         // CPageCtrl -> owner, wparam = page index
  kPageClosed = 0x476,           // CPageCtrl -> owner, wparam = page index, lparam = 1
};

class WindowMessage : public QEvent {
 public:
  WindowMessage(int message, std::intptr_t wparam, std::intptr_t lparam)
      : QEvent(event_type(message)), message_(message), wparam_(wparam), lparam_(lparam) {}

  static QEvent::Type event_type(int message) { return QEvent::Type(QEvent::User + message); }
  // The message number of an event, or 0 when it is not a window message.
  static int message_of(const QEvent* event);

  int message() const { return message_; }
  std::intptr_t wparam() const { return wparam_; }
  std::intptr_t lparam() const { return lparam_; }

 private:
  int message_;
  std::intptr_t wparam_;
  std::intptr_t lparam_;
};

// Delivers the message at once, on the calling (GUI) thread. Returns whether
// the receiver accepted it. A null target is ignored.
bool send_message(QObject* target, int message, std::intptr_t wparam = 0, std::intptr_t lparam = 0);
// Queues the message for the receiver's thread; safe from any thread.
void post_message(QObject* target, int message, std::intptr_t wparam = 0, std::intptr_t lparam = 0);

}  // namespace skin
