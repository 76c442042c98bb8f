// One end of a page's channel: a Unix stream socket carrying frames both
// ways, read and written from the default GLib main context (the app's
// main thread, or the web process's). A frame is its length (4 bytes,
// little-endian, counting what follows), an id (4 bytes, little-endian)
// and text. The app and the web extension share this code, so both ends
// frame alike.
//
// Writes never block: what the socket does not take at once waits in
// order for it to drain, so two ends sending large frames to each other
// cannot stall both main threads. Frames may be sent from any thread
// (through the link's Sender); everything else is the main thread's. A frame over the reader's limit, or one
// too short to hold its id, closes the link; so does the other end
// hanging up. The close is told once, then nothing more is.
#pragma once

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace page_link {

// Ids with a meaning of their own; calls count up from 1.
inline constexpr std::uint32_t kEvent = 0;  // app to page: an event; page to app: the page switched to the link
inline constexpr std::uint32_t kReady = 0xffffffffu;   // told to the page: the link is up
inline constexpr std::uint32_t kClosed = 0xfffffffeu;  // told to the page: the link is gone

// The largest frame the app reads from a page, as the host's line limit.
inline constexpr std::size_t kMostFromPage = std::size_t(16) << 20;
// The largest frame a page reads from the app: an answer may be large.
inline constexpr std::size_t kMostToPage = std::size_t(512) << 20;

class Link;

// The sending half of a link, safe to use from any thread: an answer made
// on a worker thread goes into the socket from there, without waking the
// main thread to send it. Frames from several threads never interleave;
// what the socket does not take at once waits for the main loop to drain.
class Sender {
 public:
  // Queues one frame whose text is `parts` in order (a large value need
  // not be copied to be framed); false once the link is closed.
  bool send(std::uint32_t id, std::initializer_list<std::string_view> parts);

 private:
  friend class Link;
  Sender(int fd, Link* link, std::weak_ptr<bool> alive) : fd_(fd), link_(link), alive_(std::move(alive)) {}
  static gboolean writable(gint fd, GIOCondition condition, gpointer data);
  // With mutex_ held: false on a write error, its reason in `why`.
  bool flush(std::string& why);
  // Stops writing: later sends are refused, nothing queued is sent.
  void stop();

  std::mutex mutex_;
  int fd_;
  std::string out_;
  std::size_t out_sent_ = 0;
  guint source_ = 0;  // the write source while something waits
  Link* link_;        // touched on the main thread only, while alive_
  std::weak_ptr<bool> alive_;
};

class Link {
 public:
  using OnFrame = std::function<void(std::uint32_t id, std::string text)>;
  using OnClose = std::function<void(const std::string& why)>;

  // Takes `fd` (made non-blocking here) and starts reading it. `on_frame`
  // and `on_close` may destroy the link.
  Link(int fd, std::size_t most, OnFrame on_frame, OnClose on_close);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Queues one frame; false once the link is closed.
  bool send(std::uint32_t id, std::string_view text) { return sender_->send(id, {text}); }
  // The sending half, for another thread; it refuses frames once the link
  // is closed or gone.
  std::shared_ptr<Sender> sender() const { return sender_; }
  bool open() const { return fd_ >= 0; }
  // Closes the socket and tells `why` to on_close (once).
  void close(const std::string& why);

 private:
  static gboolean readable(gint fd, GIOCondition condition, gpointer data);
  bool take_frames();
  void stop();

  int fd_;
  std::size_t most_;
  OnFrame on_frame_;
  OnClose on_close_;
  guint read_source_ = 0;
  std::string in_;
  std::size_t in_used_ = 0;  // bytes of in_ already taken as frames
  // Cleared when the link is destroyed, so a callback that destroyed it
  // is noticed before anything of it is touched again.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<Sender> sender_;
};

}  // namespace page_link
