#include "google/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <sodium.h>

#include <cerrno>
#include <utility>

#include "core/l10n.h"

namespace google::listener {

namespace {

using corvane::sync::crypt::Secret;
using SteadyClock = std::chrono::steady_clock;

store::Error fail(std::string_view sentence) { return store::Error::message(l10n::fill(sentence)); }

std::chrono::milliseconds left_until(SteadyClock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
  return left.count() < 0 ? std::chrono::milliseconds(0) : left;
}

bool stopped(const Stop& stop) { return stop && stop(); }

// Every read and write of a connection gives up after one slice, so the
// loops around them look at the stop predicate and the connection's end.
bool set_slices(int fd) {
  timeval slice{0, static_cast<suseconds_t>(std::chrono::microseconds(kSlice).count())};
  return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice) == 0 &&
         setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof slice) == 0;
}

bool again(int error) { return error == EINTR || error == EAGAIN || error == EWOULDBLOCK; }

// The request's bytes until the end of its headers, the other side's
// close, a failed read, the connection's end or the size limit.
// The request carries the authorization code: its bytes live in a wiped
// buffer.
Secret read_request(int fd, SteadyClock::time_point end, const Stop& stop, bool& cancelled) {
  Secret bytes;
  bytes.reserve(kRequestLimit + 1024);
  char piece[1024];
  while (bytes.size() < kRequestLimit && bytes.text().find("\r\n\r\n") == std::string_view::npos) {
    if (stopped(stop)) {
      cancelled = true;
      return bytes;
    }
    if (SteadyClock::now() >= end) return bytes;
    const ssize_t n = recv(fd, piece, sizeof piece, 0);
    if (n == 0) return bytes;
    if (n < 0) {
      if (again(errno)) continue;
      return bytes;
    }
    bytes.append(std::string_view(piece, static_cast<std::size_t>(n)));
  }
  sodium_memzero(piece, sizeof piece);
  return bytes;
}

// Writes the whole answer, continuing partial writes; a closed tab ends the
// writing (MSG_NOSIGNAL: never SIGPIPE), and so does the connection's end.
void write_answer(int fd, std::string_view text, SteadyClock::time_point end, const Stop& stop) {
  while (!text.empty() && SteadyClock::now() < end && !stopped(stop)) {
    const ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (again(errno)) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

Listener::Listener(Listener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
  }
  return *this;
}

Listener::~Listener() { close(); }

void Listener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

store::Result<Listener> listen() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(kCannotListen);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return fail(kCannotListen);
  }
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0 || bound.sin_family != AF_INET ||
      ntohs(bound.sin_port) == 0) {
    ::close(fd);
    return fail(kNoPort);
  }
  return Listener(fd, ntohs(bound.sin_port));
}

store::Result<std::string> Listener::wait(std::string_view expected_state, std::chrono::milliseconds timeout,
                                          const Stop& stop) {
  struct Closer {
    Listener* self;
    ~Closer() { self->close(); }
  } closer{this};
  if (fd_ < 0) return fail(kPortFailed);
  const int flags = fcntl(fd_, F_GETFL);
  if (flags < 0 || fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) return fail(kPortFailed);
  const auto deadline = SteadyClock::now() + timeout;

  while (true) {
    // Both are looked at on every pass, a connection waiting or not.
    if (stopped(stop)) return fail(kStopped);
    if (SteadyClock::now() >= deadline) return fail(kTimedOut);
    const int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
        pollfd waiting{fd_, POLLIN, 0};
        const auto pause = std::min<std::chrono::milliseconds>(kSlice, left_until(deadline));
        poll(&waiting, 1, static_cast<int>(pause.count()));
        continue;
      }
      return fail(kPortFailed);
    }
    // Without the slices a read could block past every limit: such a
    // connection is dropped unanswered.
    if (!set_slices(connection)) {
      ::close(connection);
      continue;
    }
    const auto end = std::min(deadline, SteadyClock::now() + kConnectionTime);
    bool cancelled = false;
    Secret request = read_request(connection, end, stop, cancelled);
    Judged judged = cancelled ? Judged{} : judge(request.text(), port_, expected_state);
    request.wipe();
    // A sign-in given up meanwhile must not tell the browser it went through.
    if (cancelled || stopped(stop)) {
      ::close(connection);
      sodium_memzero(judged.path_and_query.data(), judged.path_and_query.size());
      return fail(kStopped);
    }
    write_answer(connection, answer(judged.awaited), end, stop);
    ::close(connection);
    if (judged.awaited) {
      std::string callback = "http://127.0.0.1:" + std::to_string(port_) + judged.path_and_query;
      sodium_memzero(judged.path_and_query.data(), judged.path_and_query.size());
      return callback;
    }
  }
}

}  // namespace google::listener
