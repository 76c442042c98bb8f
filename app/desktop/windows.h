// The app's windows, each one page of the app's own scheme in a web view:
// "main" (index.html), the panel "popover" (popover.html) and "settings"
// (settings.html, made on demand). Every view shares one web context (its
// sandbox, the scheme, one local storage for the three pages) and runs the
// bridge script of its label at document start.
//
// Each document of a page also asks, through the web extension loaded
// into its process (extension/page_channel.cpp), for a channel of its
// own: a socket whose app end belongs to the window that asked, so the
// label of its calls is the window's, whatever the page writes. Calls,
// answers and events use it once the page switched to it, in the order
// they would have had as script messages and scripts.
//
// Views never leave the app's pages: a navigation to any other address is
// refused, a page cannot open windows, and a view whose web process ended
// loads its page again.
//
// Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/caret_rest.h"
#include "app/pages/pages.h"

namespace app::desktop {

// Answers one message of a page, once: the JSON text the page's promise
// receives, given in parts (a large value is not copied to be joined).
// Called on the main thread, or on any thread where `any_thread` says so.
struct Respond {
  std::function<void(std::initializer_list<std::string_view> json)> send;
  bool any_thread = false;
  void operator()(std::string_view json) const { send({json}); }
};
// Receives every message a page sends through the bridge: its window's
// label and the message's text.
using OnMessage = std::function<void(const std::string& label, std::string text, Respond respond)>;

class Windows {
 public:
  Windows(GtkApplication* app, WebKitWebContext* context, std::string l10n, OnMessage on_message);
  ~Windows();
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;

  // Creates the window of `label` with its options, hidden except for
  // "settings"; false when the label has no window or it exists already.
  // With `load` false its page is loaded only by load() or show().
  bool create(std::string_view label, bool load = true);
  // Starts loading the page of a window made without it; nothing when
  // its page was started already.
  void load(std::string_view label);
  bool exists(std::string_view label) const;
  GtkWindow* window(std::string_view label) const;
  WebKitWebView* view(std::string_view label) const;
  // Whether its page finished loading since it was created or reloaded.
  bool loaded(std::string_view label) const;
  std::vector<std::string> labels() const;

  bool visible(std::string_view label) const;
  void show(std::string_view label);  // loads, shows, un-minimises, focuses
  void hide(std::string_view label);
  void close(std::string_view label);  // destroys it ("settings")

  // Sends the UI event `name` with `payload` (JSON text) to the page of
  // `target`, or of every window for "*".
  // An event no listener of that page waits for yet (the page is still
  // loading, or has not called listen) is kept, at most kKept per window,
  // and sent once the page listens for its name.
  void emit(std::string_view name, std::string_view target, std::string_view payload);
  // The page of `label` listens for `name`: sends what was kept for it.
  void listening(std::string_view label, const std::string& name);
  static constexpr std::size_t kKept = 100;

  // The state of the page channel of `label`, for tests: whether one is
  // open, whether its page switched to it, and how many calls came
  // through a channel of this window.
  struct Channel {
    bool open = false;
    bool switched = false;
    std::uint64_t calls = 0;
  };
  Channel channel(std::string_view label) const;
  // How many times the page of `label` ended and was loaded again.
  std::uint64_t page_ends(std::string_view label) const;
  // How many times the page of `label` collected its garbage after its
  // window hid.
  std::uint64_t rests(std::string_view label) const;

  // The window operations a page may ask for (its grant is checked by the
  // caller).
  void set_title(std::string_view label, const std::string& title);
  void start_dragging(std::string_view label);
  void toggle_maximize(std::string_view label);

  // Whether the carets rest (caret_rest.h), for tests.
  bool caret_resting() const { return caret_ && caret_->resting(); }

  // Called when a window loses focus ("popover" hides then) and when the
  // settings window is gone.
  void on_focus_out(std::function<void(const std::string& label)> f) { focus_out_ = std::move(f); }
  // Called when the user closed the main window, which only hid it.
  void on_closed(std::function<void(const std::string& label)> f) { closed_ = std::move(f); }
  // Called each time a page finished loading.
  void on_loaded(std::function<void(const std::string& label)> f) { loaded_cb_ = std::move(f); }

  struct Entry;

 private:
  void place_over_main(GtkWindow* w, int width, int height) const;

  GtkApplication* app_;
  WebKitWebContext* context_;
  std::string l10n_;
  OnMessage on_message_;
  std::function<void(const std::string&)> focus_out_;
  std::function<void(const std::string&)> loaded_cb_;
  std::function<void(const std::string&)> closed_;
  std::map<std::string, std::unique_ptr<Entry>, std::less<>> entries_;
  // Made with the first window, once GTK's settings can be had.
  std::unique_ptr<CaretRest> caret_;

  friend struct Callbacks;
};

// The web context every window shares: the sandbox on, the app's scheme
// served by `serve`, data kept under `data_dir` (local storage) and what
// the engine caches under `cache_dir`.
WebKitWebContext* make_context(const std::string& data_dir, const std::string& cache_dir,
                               pages::Response (*serve)(std::string_view));

}  // namespace app::desktop
