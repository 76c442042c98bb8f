#include "google/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "core/base/l10n.h"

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

bool again(int error) { return error == EINTR || error == EAGAIN || error == EWOULDBLOCK; }

// One connection being served. Connections are served side by side: one
// that sends nothing holds nobody else up, and each gets its own three
// seconds (never past the deadline).
struct Served {
  int fd = -1;
  SteadyClock::time_point end;
  // The request carries the authorization code: its bytes live in a wiped
  // buffer.
  Secret request;
  bool answering = false;
  std::string out;  // the answer, while it is being written
  std::size_t sent = 0;
  bool awaited = false;
  std::string path_and_query;

  // Room for the whole request up front, so its bytes are never copied to
  // a larger buffer.
  Served(int fd_, SteadyClock::time_point end_) : fd(fd_), end(end_) { request.reserve(kRequestLimit + 1024); }
  Served(Served&& other) noexcept
      : fd(std::exchange(other.fd, -1)), end(other.end), request(std::move(other.request)),
        answering(other.answering), out(std::move(other.out)), sent(other.sent), awaited(other.awaited),
        path_and_query(std::move(other.path_and_query)) {}
  Served& operator=(Served&& other) noexcept {
    if (this != &other) {
      close();
      fd = std::exchange(other.fd, -1);
      end = other.end;
      request = std::move(other.request);
      answering = other.answering;
      out = std::move(other.out);
      sent = other.sent;
      awaited = other.awaited;
      path_and_query = std::move(other.path_and_query);
    }
    return *this;
  }
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;
  ~Served() { close(); }

  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    request.wipe();
    sodium_memzero(path_and_query.data(), path_and_query.size());
  }

  bool complete() const {
    return request.size() >= kRequestLimit || request.text().find("\r\n\r\n") != std::string_view::npos;
  }

  // Takes what has arrived; true when the request is whole or nothing more
  // will come (the other side closed, a read failed).
  bool take() {
    char piece[1024];
    bool ended = false;
    while (!complete()) {
      const ssize_t n = recv(fd, piece, sizeof piece, 0);
      if (n > 0) {
        request.append(std::string_view(piece, static_cast<std::size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      ended = n == 0 || !again(errno);
      break;
    }
    sodium_memzero(piece, sizeof piece);
    return ended || complete();
  }

  // Judges the request and begins the answer.
  void answer_request(std::string_view expected_state, std::uint16_t port) {
    Judged judged = judge(request.text(), port, expected_state);
    request.wipe();
    awaited = judged.awaited;
    path_and_query = std::move(judged.path_and_query);
    out = answer(awaited);
    answering = true;
  }

  // Writes what it can of the answer; true when nothing more will be
  // written (all of it went, or the tab was closed).
  bool write() {
    while (sent < out.size()) {
      const ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return !again(errno);
      }
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
};

// More connections than this at once: the one waiting longest is dropped
// to make room, so a crowd of idle ones cannot keep the browser out.
constexpr std::size_t kMostConnections = 16;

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
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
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
  std::vector<Served> served;

  // The callback address of an awaited request whose answer is done.
  auto callback_of = [this](Served& c) {
    std::string callback = "http://127.0.0.1:" + std::to_string(port_) + c.path_and_query;
    c.close();
    return callback;
  };

  while (true) {
    // A sign-in given up meanwhile must not tell the browser it went
    // through: every connection is closed unanswered.
    if (stopped(stop)) return fail(kStopped);

    // A connection whose time is up is judged on what it sent (an awaited
    // request still counts, even when its answer could not be written).
    const auto now = SteadyClock::now();
    for (Served& c : served) {
      if (c.fd < 0 || now < c.end) continue;
      if (!c.answering) {
        c.answer_request(expected_state, port_);
        c.write();
      }
      if (c.awaited) return callback_of(c);
      c.close();
    }
    std::erase_if(served, [](const Served& c) { return c.fd < 0; });
    if (now >= deadline) return fail(kTimedOut);

    std::vector<pollfd> waiting;
    waiting.push_back({fd_, POLLIN, 0});
    auto pause = std::min<std::chrono::milliseconds>(kSlice, left_until(deadline));
    for (const Served& c : served) {
      waiting.push_back({c.fd, static_cast<short>(c.answering ? POLLOUT : POLLIN), 0});
      pause = std::min(pause, left_until(c.end));
    }
    if (poll(waiting.data(), waiting.size(), static_cast<int>(pause.count())) < 0 && errno != EINTR)
      return fail(kPortFailed);
    if (stopped(stop)) return fail(kStopped);

    // What the connections have sent, and their answers.
    for (std::size_t i = 0; i < served.size(); ++i) {
      Served& c = served[i];
      if (waiting[i + 1].revents == 0) continue;
      if (!c.answering) {
        if (!c.take()) continue;
        c.answer_request(expected_state, port_);
      }
      if (!c.write()) continue;
      if (c.awaited) return callback_of(c);
      c.close();
    }
    std::erase_if(served, [](const Served& c) { return c.fd < 0; });

    // New connections.
    if (waiting[0].revents == 0) continue;
    for (;;) {
      const int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (connection < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) break;
        return fail(kPortFailed);
      }
      if (served.size() >= kMostConnections) {
        auto oldest = std::find_if(served.begin(), served.end(), [](const Served& c) { return !c.answering; });
        if (oldest == served.end()) {
          ::close(connection);
          continue;
        }
        served.erase(oldest);
      }
      served.emplace_back(connection, std::min(deadline, SteadyClock::now() + kConnectionTime));
    }
  }
}

}  // namespace google::listener
