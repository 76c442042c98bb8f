/*
 * Carries frames over a socket inside a GLib main loop. Link owns the descriptor, gathers what it
 * reads and hands each complete frame to its callback; Sender writes to the same descriptor and
 * queues what the socket cannot take. On the wire a frame is a 4-byte length, a 4-byte id and the
 * payload, where the length counts the id and the payload but not itself. An error or hang-up ends
 * in Link::close, which stops both directions before it reports why.
 */
#include "app/desktop/page_link.h"

#include <errno.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace page_link {

namespace {

constexpr std::size_t kHead = 8;  // length and id
constexpr std::size_t kReadAtOnce = std::size_t(64) << 10;

std::uint32_t get32(const char* p) {
  // Through unsigned char, since a byte of 0x80 or more in a signed char would spread its sign
  // over the higher bits. The lowest byte comes first: 300 is 2c 01 00 00.
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t(u[0]) | std::uint32_t(u[1]) << 8 | std::uint32_t(u[2]) << 16 | std::uint32_t(u[3]) << 24;
}

void put32(char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = char((v >> (8 * i)) & 0xff);
}

// The most parts a frame is sent in, its head included.
constexpr std::size_t kMostParts = 8;

// Sends what it can of `parts` without blocking: the count sent, or -1 on
// an error other than a full socket.
ssize_t send_some(int fd, const iovec* parts, std::size_t count) {
  msghdr message{};
  message.msg_iov = const_cast<iovec*>(parts);
  message.msg_iovlen = count;
  for (;;) {
    // Without MSG_NOSIGNAL a write to a closed peer would raise SIGPIPE, which ends the process by
    // default.
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

// Closes `link` from the main loop, not from inside the caller's send.
void close_later(const std::weak_ptr<bool>& alive, Link* link, std::string why) {
  struct Later {
    std::weak_ptr<bool> alive;
    Link* link;
    std::string why;
  };
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* later = static_cast<Later*>(data);
        // The link may be gone by the time this runs. The lock alone does not prove it is there,
        // since readable and take_frames can hold the flag past the link's end, so the value is
        // checked too.
        if (auto alive = later->alive.lock(); alive && *alive) later->link->close(later->why);
        return G_SOURCE_REMOVE;
      },
      new Later{alive, link, std::move(why)}, [](gpointer data) { delete static_cast<Later*>(data); });
}

}  // namespace

bool Sender::send(std::uint32_t id, std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (auto part : parts) size += part.size();
  // The length field also counts the 4 bytes of id, so size + 4 must fit in 32 bits; one of the 8
  // pieces is the head, which leaves 7 for the parts.
  if (size > 0xffffffffu - 4 || parts.size() >= kMostParts) return false;
  char head[kHead];
  put32(head, std::uint32_t(size + 4));
  put32(head + 4, id);
  iovec pieces[kMostParts];
  std::size_t count = 0;
  pieces[count++] = {head, kHead};
  for (auto part : parts) {
    if (!part.empty()) pieces[count++] = {const_cast<char*>(part.data()), part.size()};
  }

  std::lock_guard lock(mutex_);
  if (fd_ < 0) return false;
  std::size_t sent = 0;
  // Writing directly is allowed only with an empty queue; otherwise this frame would overtake or
  // split one still waiting.
  if (out_sent_ == out_.size()) {
    out_.clear();
    out_sent_ = 0;
    const ssize_t n = send_some(fd_, pieces, count);
    if (n < 0) {
      close_later(alive_, link_, std::string("writing failed: ") + std::strerror(errno));
      return false;
    }
    sent = std::size_t(n);
    if (sent == kHead + size) return true;
  }
  // What the socket did not take waits, after whatever waits already.
  for (std::size_t i = 0; i < count; ++i) {
    const auto* at = static_cast<const char*>(pieces[i].iov_base);
    // With 9 bytes sent, the head skips 8 and leaves `sent` at 1, the next piece skips 1, and the
    // rest is queued whole.
    const std::size_t skip = std::min(sent, pieces[i].iov_len);
    out_.append(at + skip, pieces[i].iov_len - skip);
    sent -= skip;
  }
  if (!source_) source_ = g_unix_fd_add(fd_, G_IO_OUT, writable, this);
  return true;
}

gboolean Sender::writable(gint, GIOCondition, gpointer data) {
  auto* self = static_cast<Sender*>(data);
  std::string why;
  {
    std::lock_guard lock(self->mutex_);
    if (self->flush(why)) {
      if (self->out_sent_ < self->out_.size()) return G_SOURCE_CONTINUE;
      self->source_ = 0;
      return G_SOURCE_REMOVE;
    }
    // Cleared under the lock, so the stop that close leads to does not remove this source a second
    // time; close waits until the lock is released because stop takes it too.
    self->source_ = 0;
  }
  // On the main thread, with the link alive: the link's stop removes
  // this source before the link goes.
  self->link_->close(why);
  return G_SOURCE_REMOVE;
}

bool Sender::flush(std::string& why) {
  while (out_sent_ < out_.size()) {
    const iovec rest{out_.data() + out_sent_, out_.size() - out_sent_};
    const ssize_t n = send_some(fd_, &rest, 1);
    if (n < 0) {
      why = std::string("writing failed: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) return true;  // full: the source calls again
    out_sent_ += std::size_t(n);
  }
  out_.clear();
  out_sent_ = 0;
  return true;
}

void Sender::stop() {
  std::lock_guard lock(mutex_);
  if (source_) g_source_remove(source_);
  source_ = 0;
  fd_ = -1;
  out_.clear();
  out_sent_ = 0;
}

Link::Link(int fd, std::size_t most, OnFrame on_frame, OnClose on_close)
    : fd_(fd), most_(most), on_frame_(std::move(on_frame)), on_close_(std::move(on_close)),
      sender_(new Sender(fd, this, alive_)) {
  g_unix_set_fd_nonblocking(fd_, TRUE, nullptr);
  read_source_ = g_unix_fd_add(fd_, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), readable, this);
}

Link::~Link() {
  *alive_ = false;
  stop();
}

void Link::stop() {
  if (read_source_) g_source_remove(read_source_);
  read_source_ = 0;
  // No sender writes after this, so the descriptor can go.
  sender_->stop();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Link::close(const std::string& why) {
  // A second close does nothing, so `on_close_` runs at most once.
  if (fd_ < 0) return;
  stop();
  if (on_close_) on_close_(why);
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
      // With a payload of 200000, `whole` is 200008; after 65536 bytes the next read asks for the
      // other 134472. A length over `most_` never enlarges the read.
      const std::size_t whole = kHead + get32(self->in_.data() + self->in_used_) - 4;
      if (whole > have && whole - have > want && whole - kHead <= self->most_) want = whole - have;
    }
    const std::size_t at = self->in_.size();
    self->in_.resize(at + want);
    const ssize_t n = ::read(self->fd_, self->in_.data() + at, want);
    self->in_.resize(at + std::size_t(n > 0 ? n : 0));
    if (n > 0) {
      // A short read means the socket is drained for now; the source fires again when more comes.
      if (std::size_t(n) < want) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    ended = true;
    why = n == 0 ? "the other end hung up" : std::string("reading failed: ") + std::strerror(errno);
    break;
  }
  // Frames that arrived whole before a hang-up are still delivered before the close is reported.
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
    // Moved on before the callback, which may close or destroy the link; `alive` then tells
    // whether the members may still be touched.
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
