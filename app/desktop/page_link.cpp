#include "app/desktop/page_link.h"

#include <errno.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace page_link {

namespace {

constexpr std::size_t kHead = 8;  // length and id
constexpr std::size_t kReadAtOnce = std::size_t(64) << 10;

std::uint32_t get32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t(u[0]) | std::uint32_t(u[1]) << 8 | std::uint32_t(u[2]) << 16 | std::uint32_t(u[3]) << 24;
}

void put32(char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = char((v >> (8 * i)) & 0xff);
}

// Sends what it can without blocking: the count sent, or -1 on an error
// other than a full socket.
ssize_t send_some(int fd, const char* a, std::size_t a_size, const char* b, std::size_t b_size) {
  iovec parts[2] = {{const_cast<char*>(a), a_size}, {const_cast<char*>(b), b_size}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = b_size ? 2 : 1;
  for (;;) {
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

// Closes `link` from the main loop, not from inside the caller's send.
void close_later(const std::shared_ptr<bool>& alive, Link* link, std::string why) {
  struct Later {
    std::weak_ptr<bool> alive;
    Link* link;
    std::string why;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* later = static_cast<Later*>(data);
        if (auto alive = later->alive.lock(); alive && *alive) later->link->close(later->why);
        return G_SOURCE_REMOVE;
      },
      new Later{alive, link, std::move(why)}, [](gpointer data) { delete static_cast<Later*>(data); });
}

}  // namespace

Link::Link(int fd, std::size_t most, OnFrame on_frame, OnClose on_close)
    : fd_(fd), most_(most), on_frame_(std::move(on_frame)), on_close_(std::move(on_close)) {
  g_unix_set_fd_nonblocking(fd_, TRUE, nullptr);
  read_source_ = g_unix_fd_add(fd_, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), readable, this);
}

Link::~Link() {
  *alive_ = false;
  stop();
}

void Link::stop() {
  if (read_source_) g_source_remove(read_source_);
  if (write_source_) g_source_remove(write_source_);
  read_source_ = write_source_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Link::close(const std::string& why) {
  if (fd_ < 0) return;
  stop();
  if (on_close_) on_close_(why);
}

bool Link::send(std::uint32_t id, std::string_view text) {
  if (fd_ < 0) return false;
  if (text.size() > 0xffffffffu - 4) return false;
  char head[kHead];
  put32(head, std::uint32_t(text.size() + 4));
  put32(head + 4, id);
  if (out_sent_ == out_.size()) {
    out_.clear();
    out_sent_ = 0;
    const ssize_t n = send_some(fd_, head, kHead, text.data(), text.size());
    if (n < 0) {
      close_later(alive_, this, std::string("writing failed: ") + std::strerror(errno));
      return false;
    }
    const auto sent = std::size_t(n);
    if (sent == kHead + text.size()) return true;
    if (sent < kHead) out_.append(head + sent, kHead - sent);
    out_.append(text.substr(sent < kHead ? 0 : sent - kHead));
  } else {
    out_.append(head, kHead);
    out_.append(text);
  }
  if (!write_source_) write_source_ = g_unix_fd_add(fd_, G_IO_OUT, writable, this);
  return true;
}

gboolean Link::writable(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<Link*>(data);
  if (!self->flush()) return G_SOURCE_REMOVE;
  if (self->out_sent_ < self->out_.size()) return G_SOURCE_CONTINUE;
  self->write_source_ = 0;
  return G_SOURCE_REMOVE;
}

bool Link::flush() {
  while (out_sent_ < out_.size()) {
    const ssize_t n = send_some(fd_, out_.data() + out_sent_, out_.size() - out_sent_, nullptr, 0);
    if (n < 0) {
      write_source_ = 0;  // removed by the caller's answer
      close(std::string("writing failed: ") + std::strerror(errno));
      return false;
    }
    if (n == 0) return true;  // full: the source calls again
    out_sent_ += std::size_t(n);
  }
  out_.clear();
  out_sent_ = 0;
  return true;
}

gboolean Link::readable(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<Link*>(data);
  std::shared_ptr<bool> alive = self->alive_;
  bool ended = false;
  std::string why;
  for (;;) {
    // Room for a whole frame whose head is in, else a plain read's worth.
    std::size_t want = kReadAtOnce;
    const std::size_t have = self->in_.size() - self->in_used_;
    if (have >= kHead) {
      const std::size_t whole = kHead + get32(self->in_.data() + self->in_used_) - 4;
      if (whole > have && whole - have > want && whole - kHead <= self->most_) want = whole - have;
    }
    const std::size_t at = self->in_.size();
    self->in_.resize(at + want);
    const ssize_t n = ::read(self->fd_, self->in_.data() + at, want);
    self->in_.resize(at + std::size_t(n > 0 ? n : 0));
    if (n > 0) {
      if (std::size_t(n) < want) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    ended = true;
    why = n == 0 ? "the other end hung up" : std::string("reading failed: ") + std::strerror(errno);
    break;
  }
  if (!self->take_frames()) {
    if (*alive) self->read_source_ = 0;
    return G_SOURCE_REMOVE;
  }
  if (!ended) return G_SOURCE_CONTINUE;
  self->read_source_ = 0;
  self->close(why);
  return G_SOURCE_REMOVE;
}

bool Link::take_frames() {
  std::shared_ptr<bool> alive = alive_;
  while (fd_ >= 0) {
    const std::size_t have = in_.size() - in_used_;
    if (have < 4) break;
    const std::uint32_t length = get32(in_.data() + in_used_);
    if (length < 4) {
      close("a frame too short to hold its id");
      return false;
    }
    if (length - 4 > most_) {
      close("a frame of " + std::to_string(length - 4) + " bytes, over the limit of " + std::to_string(most_));
      return false;
    }
    if (have < 4 + std::size_t(length)) break;
    const std::uint32_t id = get32(in_.data() + in_used_ + 4);
    std::string text(in_.data() + in_used_ + kHead, length - 4);
    in_used_ += 4 + std::size_t(length);
    on_frame_(id, std::move(text));
    if (!*alive) return false;
  }
  if (fd_ < 0) return false;
  if (in_used_ == in_.size()) {
    in_.clear();
    in_used_ = 0;
  } else if (in_used_ > 0) {
    in_.erase(0, in_used_);
    in_used_ = 0;
  }
  return true;
}

}  // namespace page_link
