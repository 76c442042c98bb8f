/*
 * Plays the browser's part in a sign-in. An address passed to open is refused, kept or visited,
 * depending on the mode. A visit makes one HTTPS request, takes the redirect's location and asks
 * for it over a plain socket on 127.0.0.1. The mutex covers the mode and the held address, while
 * visits run on detached threads without it.
 */
#include "app/host/test_browser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <thread>

#include "google/http.h"

namespace app::host {

namespace {

// "http://127.0.0.1:<port><target>" split in port and target.
bool loopback(const std::string& url, std::uint16_t& port, std::string& target) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (!url.starts_with(prefix)) return false;
  const auto slash = url.find('/', prefix.size());
  if (slash == std::string::npos) return false;
  const std::string digits = url.substr(prefix.size(), slash - prefix.size());
  // Digits alone, at most five, keep std::stoul from throwing or accepting a sign or space. 99999
  // passes here and fails the range check below.
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long n = std::stoul(digits);
  if (n == 0 || n > 65535) return false;
  port = static_cast<std::uint16_t>(n);
  target = url.substr(slash);
  return true;
}

bool get_loopback(std::uint16_t port, const std::string& target) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // Ten seconds for a blocking send or receive, so a silent listener cannot hold the thread
  // forever.
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n\r\n";
  std::string_view rest = request;
  while (ok && !rest.empty()) {
    // A send may take just part of the text, so the loop goes on with the rest. MSG_NOSIGNAL turns
    // a closed connection into an error instead of a signal that ends the process.
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) ok = false;
    else rest.remove_prefix(static_cast<std::size_t>(n));
  }
  char piece[4096];
  // The reply is drained and dropped; the result tells whether the request was sent whole, not
  // what status came back.
  while (ok && recv(fd, piece, sizeof piece, 0) > 0) {
  }
  close(fd);
  return ok;
}

// The thread owns its copy of the address, so it may outlive the caller. The visit's result is
// dropped.
void visit_later(std::string url) {
  std::thread([url = std::move(url)] { visit(url); }).detach();
}

}  // namespace

bool visit(const std::string& url) {
  // Only a loopback Google is ever visited.
  if (!url.starts_with("https://127.0.0.1:")) return false;
  google::Policy policy;
  policy.attempts = 1;
  google::Client client(policy);
  google::Sent sent = google::send(client, "GET", url, {}, {}, 1 << 20);
  // Integer division groups the statuses: 302 / 100 is 3, so a redirect with a location passes.
  if (!sent || sent->status / 100 != 3 || !sent->location) return false;
  std::uint16_t port = 0;
  std::string target;
  if (!loopback(*sent->location, port, target)) return false;
  return get_loopback(port, target);
}

bool TestBrowser::open(std::string_view url) {
  std::lock_guard lock(mutex_);
  switch (mode_) {
    case BrowserMode::Fail: return false;
    // A second address replaces one still held.
    case BrowserMode::Hold: held_ = std::string(url); return true;
    case BrowserMode::Follow: visit_later(std::string(url)); return true;
  }
  return false;
}

bool TestBrowser::holds() {
  std::lock_guard lock(mutex_);
  return held_.has_value();
}

// Affects later calls of open; an address already held stays and can still be released.
void TestBrowser::set_mode(BrowserMode mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
}

bool TestBrowser::release() {
  std::lock_guard lock(mutex_);
  if (!held_) return false;
  visit_later(std::move(*held_));
  // Moving the text out leaves the optional set, so without this holds() would stay true and a
  // second release would start another visit.
  held_.reset();
  return true;
}

}  // namespace app::host
