/*
 * Tells window messages apart from other Qt events and delivers them, either at once from a stack
 * object or through Qt's event queue.
 */
#include "window_message.h"

#include <QCoreApplication>

namespace skin {

int WindowMessage::message_of(const QEvent* event) {
  if (event == nullptr || event->type() < QEvent::User) return 0;
  if (auto* message = dynamic_cast<const WindowMessage*>(event)) return message->message();
  return 0;
}

bool send_message(QObject* target, int message, std::intptr_t wparam, std::intptr_t lparam) {
  if (target == nullptr) return false;
  WindowMessage event(message, wparam, lparam);
  return QCoreApplication::sendEvent(target, &event);
}

void post_message(QObject* target, int message, std::intptr_t wparam, std::intptr_t lparam) {
  if (target == nullptr) return;
  // The event queue takes ownership and deletes the event after delivery, so it has to come from
  // the heap.
  QCoreApplication::postEvent(target, new WindowMessage(message, wparam, lparam));
}

}  // namespace skin
