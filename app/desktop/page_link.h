// One end of a page's channel: a Unix stream socket carrying frames both
// ways, read and written from the default GLib main context (the app's
// main thread, or the web process's). A frame is its length (4 bytes,
// little-endian, counting what follows), an id (4 bytes, little-endian)
// and text. The app and the web extension share this code, so both ends
// frame alike.
//
// Writes never block: what the socket does not take at once waits in
// order for it to drain, so two ends sending large frames to each other
// cannot stall both main threads. A frame over the reader's limit, or one
// too short to hold its id, closes the link; so does the other end
// hanging up. The close is told once, then nothing more is.
#pragma once

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
  bool send(std::uint32_t id, std::string_view text);
  bool open() const { return fd_ >= 0; }
  // Closes the socket and tells `why` to on_close (once).
  void close(const std::string& why);

 private:
  static gboolean readable(gint fd, GIOCondition condition, gpointer data);
  static gboolean writable(gint fd, GIOCondition condition, gpointer data);
  bool take_frames();
  bool flush();
  void stop();

  int fd_;
  std::size_t most_;
  OnFrame on_frame_;
  OnClose on_close_;
  guint read_source_ = 0;
  guint write_source_ = 0;
  std::string in_;
  std::size_t in_used_ = 0;  // bytes of in_ already taken as frames
  std::string out_;
  std::size_t out_sent_ = 0;
  // Cleared when the link is destroyed, so a callback that destroyed it
  // is noticed before anything of it is touched again.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace page_link
