/*
 * Holds callbacks in a map ordered by due time, which a single thread, started by the first
 * later(), empties from the front. One mutex guards the waits, the held callbacks and the stop
 * flag. Callbacks run with it released, on that thread or on the caller of flush().
 */
#include "app/host/delayer.h"

#include <vector>

namespace app::host {

Delayer::~Delayer() {
  // Must come before the stop: loop() leaves once stop_ is set, even with callbacks still held.
  flush();
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Delayer::set(std::string_view cmd, std::chrono::milliseconds wait) {
  std::lock_guard lock(mutex_);
  if (wait.count() <= 0) {
    // Erasing brings "*" back into force: with "*" at 50 ms, a command set to 200 and then 0 waits
    // 50.
    if (auto it = waits_.find(cmd); it != waits_.end()) waits_.erase(it);
    return;
  }
  waits_[std::string(cmd)] = wait;
}

std::chrono::milliseconds Delayer::wait_for(std::string_view cmd) {
  std::lock_guard lock(mutex_);
  if (waits_.empty()) return std::chrono::milliseconds(0);
  if (auto it = waits_.find(cmd); it != waits_.end()) return it->second;
  if (auto it = waits_.find("*"); it != waits_.end()) return it->second;
  return std::chrono::milliseconds(0);
}

void Delayer::later(std::chrono::milliseconds wait, std::function<void()> write) {
  {
    std::lock_guard lock(mutex_);
    held_.emplace(std::chrono::steady_clock::now() + wait, std::move(write));
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  }
  wake_.notify_all();
}

void Delayer::flush() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    // Moved out under the lock, so loop() cannot run the same callback again.
    for (auto& [when, write] : held_) due.push_back(std::move(write));
    held_.clear();
  }
  for (auto& write : due) write();
}

void Delayer::loop() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (held_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto first = held_.begin();
    if (first->first > std::chrono::steady_clock::now()) {
      wake_.wait_until(lock, first->first);
      continue;
    }
    auto write = std::move(first->second);
    held_.erase(first);
    // Written outside the lock: the line's writer takes its own.
    lock.unlock();
    write();
    lock.lock();
  }
}

}  // namespace app::host
