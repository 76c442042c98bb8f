#include "app/desktop/app.h"

#include <malloc.h>

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "app/commands/binder.h"
#include "app/commands/dock_icon.h"
#include "app/commands/families.h"
#include "app/sync/commands.h"
#include "app/desktop/alert.h"
#include "app/desktop/drafts.h"
#include "app/desktop/hotkey.h"
#include "app/desktop/links.h"
#include "app/desktop/menus.h"
#include "app/desktop/panel_anchor.h"
#include "app/desktop/tray_state.h"
#include "app/notify/push.h"
#include "app/json/writer.h"
#include "app/sync/system/system_keyring.h"
#include "core/ffi/ffi.h"
#include "core/rules/quick.h"
#include "core/base/l10n.h"
#include "core/base/dates.h"
#include "core/base/program_info.h"
#include "core/sync/open_store.h"
#include "shim/cv.h"
#include "shim/hop.h"
#include "shim/notify.h"
#include "shim/programs.h"
#include "shim/services.h"

namespace app::desktop {

namespace {

// Set once the user was told that closing the main window keeps the app
// running: a setting of this install only, never synced.
constexpr const char* kToldRunning = "told_still_running";

// The running app for the platform's plain C callbacks, from the state
// in the callback slot: none before setup filled it and after the app
// ended.
App* running() {
  AppState* state = callback_state();
  return state ? state->desktop.load() : nullptr;
}

void on_main(std::function<void()> body) {
  if (shim::on_main_thread()) return body();
  shim::hop_later(std::move(body));
}

// Text handed over by a second start (--add-text): a task of today by the
// rules of shared text. The shim calls it on the main thread.
char* on_service_text(const char* text) {
  App* app = running();
  if (!app) return nullptr;
  auto added = app->db().with([&](store::Store& s) { return s.add_shared(text, "", ""); });
  if (added) return nullptr;
  app->show_main_window();
  push_notice(app->shell(), Notice{added.error(), std::nullopt, std::nullopt});
  return ffi::to_c(added.error());
}

gboolean on_signal(gpointer data) {
  // Logout and kill end the loop like a quit, so the exit steps still run.
  static_cast<App*>(data)->quit(0);
  return G_SOURCE_CONTINUE;
}

int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
  return static_cast<App*>(data)->command_line(line);
}

std::string web_data_folder() {
  return (std::filesystem::path(g_get_user_data_dir()) / CORVANE_GROUP / "web").string();
}

// What the engine caches is no data of the user's: it lives under
// $XDG_CACHE_HOME, out of the data folder and so out of copies made of it.
// The folder an older release kept it in is only a cache, and goes.
std::string web_cache_folder() {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(web_data_folder()) / "cache", ec);
  return (std::filesystem::path(g_get_user_cache_dir()) / CORVANE_GROUP / "web").string();
}

std::string l10n_json() {
  return l10n::table().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

void hotkey_pressed() {
  // Called from the X event filter: the toggle runs as a job of its own.
  g_idle_add(
      [](gpointer) -> gboolean {
        if (App* app = running()) app->toggle_popover();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void DesktopShell::emit(std::string_view name, std::string_view window, std::string_view payload) {
  on_main([this, n = std::string(name), w = std::string(window), p = std::string(payload)] {
    if (n == "appearance") app_.follow_appearance();
    app_.windows().emit(n, w, p);
  });
}

bool DesktopShell::visible(std::string_view window) {
  const std::string w(window);
  return shim::hop_for(false, [&] { return app_.windows().visible(w); });
}

void DesktopShell::show(std::string_view window) {
  on_main([this, w = std::string(window)] {
    if (w == "main") return app_.show_main_window();
    if (w == "settings") return app_.open_settings_window();
    app_.windows().show(w);
  });
}

void DesktopShell::hide(std::string_view window) {
  on_main([this, w = std::string(window)] {
    if (w == "popover") return app_.hide_popover();
    app_.windows().hide(w);
  });
}

void DesktopShell::open_settings(const std::optional<std::string>& pane) {
  on_main([this, pane] {
    if (pane && app_.windows().exists("settings")) app_.windows().emit("pane", "settings", json::quoted(*pane));
    app_.open_settings_window();
  });
}

void DesktopShell::refresh_tray_title() { app_.refresh_tray_title(); }
void DesktopShell::restart_ticker() { app_.background().get().restart_ticker(); }

void DesktopShell::quit(int status) {
  on_main([this, status] { app_.quit(status); });
}

void DesktopShell::cancel_quit() { app_.state().quit_pending.store(false); }

App::App(GtkApplication* gtk, Db& db, Draft& draft, AppState& state, const Hooks& hooks)
    : gtk_(gtk), db_(db), draft_(draft), state_(state), hooks_(hooks), shell_(*this) {
  register_commands(table_);
  register_sync_commands(table_);
  dispatcher_ = std::make_unique<Dispatcher>(table_, db_, draft_, shell_, platform_, state_);
  context_ = make_context(web_data_folder(), web_cache_folder(), hooks_.serve ? hooks_.serve : pages::serve);
  windows_ = std::make_unique<Windows>(gtk_, context_, l10n_json(),
                                       [this](const std::string& label, std::string text, Respond respond) {
                                         at_rest_.called();
                                         bridge_->handle(label, text, respond);
                                       });
  bridge_ = std::make_unique<Bridge>(*dispatcher_, *windows_);
  background_ = std::make_unique<AppBackground>(shell_, db_, platform_, state_);
  windows_->on_focus_out([this](const std::string& label) {
    if (label == "popover") hide_popover();
  });
  windows_->on_closed([this](const std::string& label) {
    if (label == "main") tell_still_running();
  });
  g_signal_connect(gtk_, "command-line", G_CALLBACK(on_command_line), this);
}

App::~App() {
  App* self = this;
  state_.desktop.compare_exchange_strong(self, nullptr);
  for (guint id : signal_sources_) g_source_remove(id);
  if (panel_load_) g_source_remove(panel_load_);
  if (first_push_.joinable()) first_push_.join();
  background_.reset();  // before the windows its refreshes reach
  tray_ready_.store(false);
  tray_.reset();
  dispatcher_.reset();  // every call answered before the windows go
  windows_.reset();
  if (context_) g_object_unref(context_);
}

std::optional<std::string> App::setup() {
  const bool at_login = cv_launched_at_login();
  cv_updates_start();

  // The first weekday follows the system at every start.
  const std::string weekday = std::to_string(cv_first_weekday());
  auto stored = db_.with([](store::Store& s) { return s.setting("week_start"); });
  if (!stored) return stored.error();
  if (!*stored || **stored != weekday) {
    auto written = db_.with([&](store::Store& s) { return s.set_setting("week_start", weekday); });
    if (!written) return written.error();
  }

  auto look = db_.with([](store::Store& s) { return s.appearance(); });
  if (look) {
    auto icon = look->find("icon");
    apply_dock_icon(platform_, icon != look->end() && icon->is_string() ? icon->get<std::string>() : "");
  }
  // Before the first window, so that none opens in the wrong variant.
  dark_ = std::make_unique<DarkVariant>();
  if (look) dark_->follow(*look);

  if (!windows_->create("main")) return std::string("the main window could not be made");
  // The panel's page waits until the main page is up: its own web
  // process would share the start with the page the user is waiting for.
  if (!windows_->create("popover", false)) return std::string("the panel could not be made");
  windows_->on_loaded([this](const std::string& label) {
    if (label == "main") load_panel_after(kPanelAfterMainMs);
  });
  load_panel_after(kPanelAtLatestMs);
  install_app_menu(*this);

  // The tray: a status notifier item where a panel hosts one, else an
  // XEmbed icon, else nothing (a second start brings the window back).
  const std::string icons = (std::filesystem::path(g_get_user_runtime_dir()) / CORVANE_GROUP / "icons").string();
  tray_ = std::make_unique<Tray>(CORVANE_GROUP, icons, [this](const std::string& id) { handle_menu_event(*this, id); });
  tray_ready_.store(true);
  refresh_tray_title();

  // The login item is never turned on unasked here: on Linux it is the
  // user's own choice in the settings.

  state_.desktop.store(this);
  background_->register_callbacks();
  cv_services(on_service_text);
  start_shortcut(db_);
  cv_reload_widgets();

  // Reminders: the action handler first, then the first push, which also
  // starts the timers of the saved schedule.
  notify::attach(db_, shell_, platform_);
  cv_notify_init([](int64_t id, int32_t code) { notify::on_notification_action(id, code); });
  // Off the main thread: on a long history the reading takes tens of
  // milliseconds the main window's first paint waits for otherwise.
  first_push_ = std::thread([] { notify::sync_notifications(); });
  background_->start();

  for (int sig : {SIGTERM, SIGINT, SIGHUP}) signal_sources_.push_back(g_unix_signal_add(sig, on_signal, this));

  if (!at_login) show_main_window();
  if (hooks_.ready) hooks_.ready(*this);
  return std::nullopt;
}

int App::command_line(GApplicationCommandLine* line) {
  const bool first = first_line_;
  first_line_ = false;
  if (auto status = shim::services::add_text(line)) return *status;
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(line, &argc);
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  g_strfreev(argv);

  if (!args.empty() && args[0] == "--toggle-panel" && args.size() == 1) {
    toggle_popover();
    return 0;
  }
  if (!args.empty() && args[0] == "--autostart" && args.size() == 1) return 0;
  std::vector<std::string> urls;
  for (const std::string& a : args) {
    if (!shim::has_scheme(a)) {
      g_application_command_line_printerr(
          line, "%s\n", l10n::fill("Corvane takes a corvane:// link, --add-text TEXT or --toggle-panel.").c_str());
      return 2;
    }
    urls.push_back(a);
  }
  if (!urls.empty()) {
    urls_opened(urls);
  } else if (!first) {
    show_main_window();  // reopen
  }
  return 0;
}

void App::show_main_window() { windows_->show("main"); }

void App::load_panel_after(guint ms) {
  if (panel_load_) g_source_remove(panel_load_);
  panel_load_ = g_timeout_add(
      ms,
      [](gpointer data) -> gboolean {
        auto* app = static_cast<App*>(data);
        app->panel_load_ = 0;
        app->windows_->load("popover");
        return G_SOURCE_REMOVE;
      },
      this);
}

void App::hide_popover() {
  if (!windows_->visible("popover")) return;
  windows_->hide("popover");
  popover_hidden_at_ = std::max<std::int64_t>(0, store::now_ms());
}

void App::toggle_popover() {
  GtkWindow* panel = windows_->window("popover");
  if (!panel) return;
  if (windows_->visible("popover")) return hide_popover();
  // The click that took the focus away (and so hid the panel) does not
  // open it again at once.
  const auto since = std::uint64_t(store::now_ms()) - std::uint64_t(popover_hidden_at_);
  if (since < 250) return;
  // A layer surface keeps the place it is anchored at.
  if (panel_anchored(panel)) {
    windows_->show("popover");
    windows_->emit("popover-shown", "*", "null");
    return;
  }
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle screen, work;
  gdk_monitor_get_geometry(monitor, &screen);
  gdk_monitor_get_workarea(monitor, &work);
  // Without the tray icon's place: top right, under the panel bar.
  // (It is as wide as the text scale makes it.)
  int width = 0, height = 0;
  gtk_window_get_size(panel, &width, &height);
  const int left = std::max(screen.x, screen.x + screen.width - width - 8);
  gtk_window_move(panel, left, work.y + 4);
  windows_->show("popover");
  windows_->emit("popover-shown", "*", "null");
}

void App::open_settings_window() {
  hide_popover();
  if (windows_->exists("settings")) return windows_->show("settings");
  if (!windows_->create("settings")) std::fputs("settings window: it could not be made\n", stderr);
}

void App::urls_opened(const std::vector<std::string>& urls) {
  const std::string action = link_action(urls);
  if (action.empty()) return;
  show_main_window();
  windows_->emit("menu", "*", json::quoted(action));
}

void App::refresh_tray_title() {
  if (!tray_ready_.load()) return;
  auto state = read_tray(db_, state_, store::now_ms() / 1000);
  if (!state) return;
  {
    std::lock_guard lock(tray_mutex_);
    tray_latest_ = std::move(*state);
  }
  // One job on its way to the main thread at a time; it shows whatever is
  // latest when it runs.
  if (tray_posted_.exchange(true)) return;
  on_main([this] {
    tray_posted_.store(false);
    std::optional<TrayState> latest;
    {
      std::lock_guard lock(tray_mutex_);
      latest = std::move(tray_latest_);
      tray_latest_.reset();
    }
    if (latest && tray_) tray_->show(*latest);
  });
}

void App::set_tray_title(const std::string& title) {
  if (!tray_ready_.load()) return;
  on_main([this, title] {
    if (tray_) tray_->show_title(title);
  });
}

void App::follow_appearance() {
  if (!dark_) return;
  // A store that cannot be read leaves the frames as they are.
  auto look = db_.with([](store::Store& s) { return s.appearance(); });
  if (look) dark_->follow(*look);
}

void App::after_change() {
  on_main([this] {
    refresh_tray_title();
    windows_->emit("changed", "*", "null");
    cv_reload_widgets();
  });
  shell_.restart_ticker();
}

// The first time the main window is closed, the user is told that the app
// goes on in the tray and how to quit it: closing hides it without a word
// otherwise. Told once per install; a notice no server took is tried again
// at the next close, and none is shown while a quit is under way.
void App::tell_still_running() {
  if (state_.quit_pending.load() || telling_) return;
  auto told = db_.with([](store::Store& s) { return s.setting(kToldRunning); });
  if (!told || *told) return;
  const bool tray = switch_on(db_, "menubar");
  const std::string body = tray ? l10n::fill("Closing the window keeps Corvane running, so your reminders still come. "
                                             "Open it again from its icon in the tray; to quit, choose “Quit Corvane” "
                                             "in the icon's menu or press Ctrl+Q.")
                                : l10n::fill("Closing the window keeps Corvane running, so your reminders still come. "
                                             "Start Corvane again to open it; to quit, press Ctrl+Q in its window.");
  telling_ = true;
  ++still_running_notices_;
  shim::notify::notice(l10n::fill("Corvane is still running"), body, [](bool shown) {
    App* app = running();
    if (!app) return;
    app->telling_ = false;
    if (!shown) return;
    auto kept = app->db().with([](store::Store& s) { return s.set_setting(kToldRunning, "1"); });
    if (!kept) std::fprintf(stderr, "Corvane: %s\n", kept.error().c_str());
  });
}

void App::begin_quit() {
  if (state_.quit_pending.exchange(true)) return;
  windows_->emit("menu", "*", "\"quit\"");
  // A page that never answers (frozen, or no main page) does not keep the
  // app: it ends 8 seconds later unless the quit was cancelled meanwhile.
  g_timeout_add_seconds(
      8,
      [](gpointer data) -> gboolean {
        auto* app = static_cast<App*>(data);
        if (app->state().quit_pending.load()) app->quit(0);
        return G_SOURCE_REMOVE;
      },
      this);
}

void App::quit(int status) {
  status_ = status;
  g_application_quit(G_APPLICATION(gtk_));
}

void App::exit_steps() {
  // From here no hop runs: a worker waiting in one is answered at once, so
  // every running call can finish.
  cv_quit();
  // The background threads end first: the sync thread is told to stop and
  // the watcher and ticker no longer post to windows that are going.
  background_->stop();
  if (first_push_.joinable()) first_push_.join();
  notify::detach();
  dispatcher_->drain();
}

namespace {

int run_primary(GtkApplication* gtk, int argc, char** argv, const Hooks& hooks) {
  auto path = store::default_path();
  if (!path) return startup_failure(path.error().text());
  auto opened = corvane::sync::open_store(*path);
  if (!opened) return startup_failure(opened.error().text());
  for (std::string& notice : restore_drafts(*path, *opened)) notices().push(Notice{notice, std::nullopt, std::nullopt});
  Db db(std::move(*opened));
  Draft draft;
  app::secrets::use_keyring(app::secrets::system_keyring());
  // Made once and never destroyed: a sync thread still in a round may
  // read it while the process exits.
  static AppState* const made = new AppState();
  AppState& state = *made;
  set_callback_state(&state);
  App app(gtk, db, draft, state, hooks);
  if (auto failure = app.setup()) {
    std::fprintf(stderr, "Failed to setup app: %s\n", failure->c_str());
    return 1;
  }
  LiveDraft live(*path, draft);
  g_application_hold(G_APPLICATION(gtk));
  const int run = g_application_run(G_APPLICATION(gtk), argc, argv);
  app.exit_steps();
  // The sync thread was told to stop in the exit steps; a running round is
  // waited for after the draft, once rounds run in the app.
  auto pending = draft.take();
  if (!pending) {
    live.discard();
  } else if (write_draft(*path, *pending, db)) {
    live.discard();
  }
  return run != 0 ? run : app.status();
}

}  // namespace

namespace {

constexpr std::string_view kHelp =
    "Usage: corvane-app [LINK...]\n"
    "       corvane-app --toggle-panel | --autostart | --add-text TEXT|-\n"
    "Corvane's day window, with its tray icon and the panel of today's tasks. Only one\n"
    "copy runs in a session; started again, it hands the running app what it is given.\n"
    "\n"
    "  LINK             a corvane:// link: corvane://today opens today, corvane://add\n"
    "                   today's new task\n"
    "  --toggle-panel   show the panel of today's tasks, or hide it\n"
    "  --autostart      start as the login item does: in the tray, no window shown\n"
    "  --add-text TEXT  add TEXT as a task, as a shared text would be (- reads it\n"
    "                   from standard input)\n"
    "  --version        print the version\n"
    "  --help           print this help\n"
    "\n"
    "Exit status 0 when the app ran and quit normally or the running app took the\n"
    "arguments, 1 when it could not start, 2 when the arguments are not understood.\n";

// --version or --help anywhere among the arguments (but as the text of
// --add-text) is answered here, before a display, the bus or the database
// is touched, and whether or not a copy already runs.
std::optional<int> answer_version_or_help(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--add-text") {
      ++i;
      continue;
    }
    char* one[] = {argv[0], argv[i], nullptr};
    if (auto answered = program_info::answer_first(2, one, "corvane-app", kHelp)) return answered;
  }
  return std::nullopt;
}

}  // namespace

int app_main(int argc, char** argv, const Hooks& hooks) {
  if (auto answered = answer_version_or_help(argc, argv)) return *answered;
  // Every thread of the app allocates from one heap. By default glibc
  // hands each new worker thread an arena of its own, and each arena
  // keeps the pages of what it once held, scattered among what it still
  // holds: under use the app grew by about 30 KB for every few days
  // opened and a task added and ticked, and handing freed memory back at
  // rest took back only part of it. Sharing the one heap costs the
  // threads no time that shows: days switch quicker with it, not slower.
  mallopt(M_ARENA_MAX, 1);
  if (char* code = cv_language()) {
    l10n::set_current(l10n::Lang::of(code));
    std::free(code);
  }
  const std::string id = application_id(pages::identity().bundle_id, CORVANE_GROUP);
  // Docks and task switchers match a window to its desktop entry by the
  // window's app id under Wayland and its class under X11, and both are
  // the program's name unless set: the entry is named for the app id.
  g_set_prgname(id.c_str());
  if (!gtk_init_check(&argc, &argv)) {
    // Without a display there is no window to start; a database that
    // cannot open is still told as it would be.
    auto opened = corvane::sync::open_default_store();
    if (!opened) return startup_failure(opened.error().text());
    std::fprintf(stderr, "%s\n", l10n::fill("Corvane needs a graphical display to start.").c_str());
    return 1;
  }
  gdk_set_program_class(id.c_str());
  GtkApplication* gtk = gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(gtk), nullptr, &error)) {
    std::fprintf(stderr, "Corvane: start: %s\n", error->message);
    g_error_free(error);
    g_object_unref(gtk);
    return 1;
  }
  int status = 0;
  if (g_application_get_is_remote(G_APPLICATION(gtk))) {
    // Another start runs: it gets this command line and answers for it.
    status = g_application_run(G_APPLICATION(gtk), argc, argv);
  } else {
    status = run_primary(gtk, argc, argv, hooks);
  }
  g_object_unref(gtk);
  return status;
}

}  // namespace app::desktop
