// The host's stand-in for the user's browser during a Google sign-in (test
// builds): it asks the authorization address, which a loopback Google
// answers with a redirect to the sign-in's listener, and then asks that
// address on 127.0.0.1 as a browser would. Tests choose whether it goes at
// once, holds the address until released, or cannot be opened.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace app::host {

enum class BrowserMode { Follow, Hold, Fail };

class TestBrowser {
 public:
  // Whether the address was taken (false in the Fail mode). In the Follow
  // mode the visit runs on a thread of its own.
  bool open(std::string_view url);
  void set_mode(BrowserMode mode);
  // Visits the held address now (on a thread of its own); false when none
  // was held.
  bool release();
  bool holds();

 private:
  std::mutex mutex_;
  BrowserMode mode_ = BrowserMode::Follow;
  std::optional<std::string> held_;
};

// The whole visit: the authorization address, then the loopback redirect.
// False when either step failed.
bool visit(const std::string& url);

}  // namespace app::host
