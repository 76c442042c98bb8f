/*
 * Keeps notices in one process-wide queue behind a mutex until take_all swaps it for an empty one,
 * so each notice is handed out once, in the order pushed.
 */
#include "app/commands/shell.h"

namespace app {

void Notices::push(Notice notice) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(notice));
}

std::vector<Notice> Notices::take_all() {
  std::lock_guard lock(mutex_);
  std::vector<Notice> out;
  out.swap(queue_);
  return out;
}

std::size_t Notices::size() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

Notices& notices() {
  static Notices queue;
  return queue;
}

void push_notice(Shell& shell, Notice notice) {
  notices().push(std::move(notice));
  shell.emit("changed", "*", "null");
}

}  // namespace app
