// Answers held back on purpose: the browser harness asks the host to let a
// command's answers wait, to see what a page shows before any answer. One
// thread writes each held line when its time comes; flush() writes what is
// left at once, in the order it is due.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace app::host {

class Delayer {
 public:
  Delayer() = default;
  ~Delayer();
  Delayer(const Delayer&) = delete;
  Delayer& operator=(const Delayer&) = delete;

  // The wait for answers of `cmd` ("*": every command); 0 ends it.
  void set(std::string_view cmd, std::chrono::milliseconds wait);
  // The wait for `cmd` (its own, else that of "*"), 0 when none.
  std::chrono::milliseconds wait_for(std::string_view cmd);
  // Runs `write` once `wait` has passed.
  void later(std::chrono::milliseconds wait, std::function<void()> write);
  // Runs everything still held, now.
  void flush();

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, std::chrono::milliseconds, std::less<>> waits_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> held_;
  std::thread thread_;
  bool stop_ = false;
};

}  // namespace app::host
