/*
 * Plays the client side of a sign-in test over HTTP and raw loopback sockets. follow asks the
 * authorization endpoint for its redirect, and get_request, roundtrip and status_of then build a
 * request, exchange it and read the code. Connection serves tests that send in pieces, and it
 * shares connect_to with roundtrip, so the same time limits hold for both.
 */
#include "google/fake/browser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "google/fake/seams.h"
#include "google/http.h"

namespace google::fake {

namespace {

// Gives a descriptor the caller must close, or -1 with nothing left open.
int connect_to(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  // A test must never hang on a listener that stopped answering.
  timeval limit{10, 0};
  // After ten quiet seconds recv fails with -1, which the read loops treat like a close.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return fd;
}

}  // namespace

std::optional<std::string> follow(const std::string& url) {
  Client client(quick_policy());
  Sent sent = send(client, "GET", url, {}, {}, 1 << 20);
  if (!sent || sent->status / 100 != 3 || !sent->location) return std::nullopt;
  return sent->location;
}

std::string roundtrip(std::uint16_t port, std::string_view bytes) {
  const int fd = connect_to(port);
  if (fd < 0) return {};
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error; a SIGPIPE would end the test
    // process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // A failed send still goes on to read, since the listener may have answered before it closed.
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string answer;
  char piece[4096];
  while (true) {
    const ssize_t n = recv(fd, piece, sizeof piece, 0);
    if (n <= 0) break;
    answer.append(piece, static_cast<std::size_t>(n));
  }
  close(fd);
  return answer;
}

std::string get_request(std::uint16_t port, std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAccept: text/html\r\n\r\n";
}

int status_of(std::string_view answer) {
  // In "HTTP/1.1 302 Found" the prefix takes 9 characters and the code the next 3, hence at least
  // 12.
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
  return std::stoi(std::string(answer.substr(9, 3)));
}

Connection::Connection(std::uint16_t port) : fd_(connect_to(port)) {}

Connection::~Connection() {
  if (fd_ >= 0) close(fd_);
}

bool Connection::send(std::string_view bytes) {
  if (fd_ < 0) return false;
  // One call only: a partial write also counts as failure.
  return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::string Connection::receive() {
  std::string answer;
  char piece[4096];
  while (fd_ >= 0) {
    const ssize_t n = recv(fd_, piece, sizeof piece, 0);
    if (n <= 0) break;
    answer.append(piece, static_cast<std::size_t>(n));
  }
  return answer;
}

void Connection::reset() {
  if (fd_ < 0) return;
  // Linger on with zero seconds makes close drop unsent data and send a reset.
  linger hard{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd_);
  // Keeps the destructor from closing a descriptor number that may already belong to something
  // else.
  fd_ = -1;
}

}  // namespace google::fake
