// The loopback listener of the Google sign-in: a TCP socket on 127.0.0.1 at
// a port the system chooses, waiting for the browser's redirect to
// "/callback" with the attempt's state.
//
// A wait is bounded whatever the other side does: the deadline is looked
// at on every pass, one connection gets 3 seconds in all (never more than
// is left before the deadline), and a stop predicate asked every 20 ms ends
// the wait and closes the port, so a cancelled sign-in leaves nothing
// listening and never tells the browser that the sign-in went through.
// Connections are served side by side, so idle ones (a browser's spare
// connections, or another local program's) never delay the redirect; at
// most 16 are held, the one waiting longest making room for a new one.
//
// One thread waits on a listener; the stop predicate is called on that
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/sync/keys/secret.h"

namespace google::listener {

// The sentences of the listener.
inline constexpr std::string_view kCannotListen = "Could not open a local port for the Google sign-in.";
inline constexpr std::string_view kNoPort = "Could not open a local port.";
inline constexpr std::string_view kPortFailed = "Local port failed.";
inline constexpr std::string_view kTimedOut = "Google sign-in timed out. Try again.";
inline constexpr std::string_view kStopped = "Signing in was cancelled.";

// The page the awaited request gets, in English; page() answers it in the
// current language.
inline constexpr std::string_view kPage =
    "<!doctype html><meta charset=utf-8><title>Corvane</title>"
    "<body style=\"font:16px system-ui;margin:3em\"><p>You can close this tab and go back to Corvane.</p>";

// What one connection may take in all.
inline constexpr std::chrono::milliseconds kConnectionTime{3000};
// The slice between two looks at the stop predicate and the deadline.
inline constexpr std::chrono::milliseconds kSlice{20};
// A request is read up to this many bytes.
inline constexpr std::size_t kRequestLimit = 8192;

// Tells whether the sign-in was given up.
using Stop = std::function<bool()>;

class Listener {
 public:
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  std::uint16_t port() const { return port_; }

  // Serves connections side by side until the awaited request came ("http:
  // //127.0.0.1:<port>" + its path, "?" and query, as received), the time
  // is up, or `stop` answers true. Every other request is answered 404 and
  // the wait goes on. The socket is closed when this returns: a listener
  // waits once.
  store::Result<std::string> wait(std::string_view expected_state, std::chrono::milliseconds timeout,
                                  const Stop& stop = {});

 private:
  friend store::Result<Listener> listen();
  Listener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  void close();

  int fd_ = -1;
  std::uint16_t port_ = 0;
};

store::Result<Listener> listen();

// ---- The request, judged from its bytes alone (listener_request.cpp) ----

struct Judged {
  bool awaited = false;
  // The path and the query as received ("/callback?..."), set when awaited.
  std::string path_and_query;
};

// Whether the request's bytes are the awaited redirect: method exactly
// "GET", no "Host" line naming anything but "127.0.0.1:<port>", path
// exactly "/callback", and "state" once in the query, equal to the
// expected state (compared over its whole length). Invalid UTF-8 is
// replaced before anything is read.
Judged judge(std::string_view bytes, std::uint16_t port, std::string_view expected_state);

// Whether every line after the first whose name is "host" in any case
// names 127.0.0.1 at `port`.
bool host_lines_pass(std::string_view text, std::uint16_t port);

// The page of the awaited request in the current language.
std::string page();

// The whole answer for an awaited (200 and the page) or any other request
// (404, empty).
std::string answer(bool awaited);

}  // namespace google::listener
