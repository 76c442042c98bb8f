/*
 * Serves the command layer over line streams: main prepares the options, store and command table,
 * and Host turns each input line into either a host request or a command call. Calls go to the
 * dispatcher with a reply that writes the answer line, at once or through the delayer; host
 * requests are answered in place. Unless the host is serial, reading threads pass one right to
 * read among themselves under turns_mutex_, so lines are read in order while calls overlap. The
 * end has a fixed order: reading turns, dispatcher, delayer, then the pending draft, because each
 * step can still leave work for the next.
 */
#include "app/host/host.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/commands/families.h"
#include "app/sync/commands.h"
#include "app/host/sync_requests.h"
#include "app/json/writer.h"
#include "app/sync/google_access.h"
#include "google/seams.h"
#include "core/base/l10n.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/sync/open_store.h"

namespace app::host {

namespace {

// Built on first use, so requests can be added from static initialisers whatever order those run
// in. The map has no lock: lookups rely on it no longer changing once a host runs.
std::map<std::string, Request, std::less<>>& requests() {
  static std::map<std::string, Request, std::less<>> all;
  return all;
}

// Atomic because a "clock" request can change it while calls on other threads read the time.
std::atomic<std::int64_t> fixed_clock{0};
std::int64_t read_fixed_clock() { return fixed_clock.load(); }

// Takes the whole text or nothing: "12x" stops at the x and is refused, and a number past 64 bits
// is refused through errno. Leading spaces and a plus sign pass, as strtoll skips them.
std::optional<std::int64_t> whole(std::string_view text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // strtoll needs a terminating zero, which a string_view does not promise.
  std::string s(text);
  // strtoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise refuse a good number.
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return v;
}

// Gives nothing for a missing key, a string or a fraction such as 1.0. An unsigned value above
// INT64_MAX is refused too: 9223372036854775808 would otherwise come back negative.
std::optional<std::int64_t> number_at(const nlohmann::json& line, const char* key) {
  auto it = line.find(key);
  if (it == line.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
  return it->get<std::int64_t>();
}

// A value of the wrong type counts as missing, so callers get the fallback and not an error.
std::string text_at(const nlohmann::json& line, const char* key, std::string_view fallback = "") {
  auto it = line.find(key);
  if (it == line.end() || !it->is_string()) return std::string(fallback);
  return it->get<std::string>();
}

// Writes the parts as one line in one system call. Through stdio a long
// line went out as three writes (what fills its buffer, the whole blocks,
// the rest with the newline), and the reader woke for each of them.
template <std::size_t N>
void write_parts(int fd, const std::array<std::string_view, N>& parts) {
  std::array<iovec, N> io;
  std::size_t count = 0;
  for (std::string_view p : parts) {
    // The const_cast is only there because iov_base is not const; writev reads from the buffers.
    if (!p.empty()) io[count++] = iovec{const_cast<char*>(p.data()), p.size()};
  }
  iovec* at = io.data();
  while (count > 0) {
    const ssize_t n = ::writev(fd, at, static_cast<int>(count));
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the reader is gone, as with a failed fwrite
    }
    // A write cut short (by a signal) goes on from where it stopped.
    auto left = static_cast<std::size_t>(n);
    // Drops the parts that went out whole, then moves into the one cut short. With parts of 6, 2
    // and 4 bytes and 7 written, the first is dropped, 1 byte is left over, and the next write
    // starts at the second byte of the second part.
    while (count > 0 && left >= at->iov_len) {
      left -= at->iov_len;
      ++at;
      --count;
    }
    if (count > 0) {
      at->iov_base = static_cast<char*>(at->iov_base) + left;
      at->iov_len -= left;
    }
  }
}

}  // namespace

Expected<Options, std::string> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Moves i onto the value, so the loop's own step then passes it: for "--clock 1000 --serial" i
    // goes from 1 to 2 here and to 3 in the loop. Whatever follows is taken as the value, even if
    // it starts with dashes.
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    if (a == "--serial") {
      o.serial = true;
    } else if (a == "--trace") {
      o.trace = true;
    } else if (a == "--sync-thread") {
      o.sync_thread = true;
    } else if (a == "--keyring") {
      auto v = value();
      if (!v || (*v != "memory" && *v != "system")) return fail("corvane-host: --keyring takes memory or system");
      o.system_keyring = *v == "system";
#ifdef CORVANE_TEST_HOOKS
    } else if (a == "--google-endpoints" || a == "--google-ca" || a == "--google-client") {
      auto v = value();
      if (!v) return fail("corvane-host: " + std::string(a) + " needs a value");
      if (a == "--google-endpoints") o.google_endpoints = std::string(*v);
      else if (a == "--google-client") o.google_client = std::string(*v);
      else o.google_ca = std::filesystem::path(*v);
#endif
    } else if (a == "--db" || a == "--export-folder" || a == "--places" || a == "--clock" || a == "--sync-folder") {
      auto v = value();
      if (!v) return fail("corvane-host: " + std::string(a) + " needs a value");
      if (a == "--db") o.db = std::filesystem::path(*v);
      if (a == "--export-folder") o.export_folder = std::filesystem::path(*v);
      if (a == "--places") o.places = std::filesystem::path(*v);
      if (a == "--sync-folder") o.sync_folder = std::filesystem::path(*v);
      if (a == "--clock") {
        o.clock_ms = whole(*v);
        // Tests whether a number was read, not what it is, so "--clock 0" is a valid clock.
        if (!o.clock_ms) return fail("corvane-host: --clock takes Unix milliseconds");
      }
    } else {
      return fail("corvane-host: unknown option " + std::string(a) +
                  "\nusage: corvane-host [--db FILE] [--serial] [--clock MS] [--trace] "
                  "[--export-folder DIR] [--places FILE] [--keyring memory|system] [--sync-thread] [--sync-folder DIR]"
#ifdef CORVANE_TEST_HOOKS
                  " [--google-endpoints URL] [--google-client ID] [--google-ca FILE]"
#endif
                  );
    }
  }
  return o;
}

void FileOut::line(std::string_view text) {
  // Held over the whole write, since a line cut short takes more than one system call and another
  // thread's line must not land in between.
  std::lock_guard lock(mutex_);
  std::fflush(f_);  // anything written to the stream before goes first
  write_parts(::fileno(f_), std::array<std::string_view, 2>{text, "\n"});
}

void FileOut::answer(std::string_view id, const Answer& a) {
  // This branch comes before the lock because line() takes the same mutex, which cannot be locked
  // twice by one thread.
  if (!a.ok) {
    line(answer_line(id, a));
    return;
  }
  std::lock_guard lock(mutex_);
  std::fflush(f_);
  // Must give the same bytes as answer_line: id 7 with the text null becomes {"id":7,"ok":null}.
  // Both are put in as they stand, so they must already be JSON.
  write_parts(::fileno(f_), std::array<std::string_view, 5>{"{\"id\":", id, ",\"ok\":", a.text, "}\n"});
}

void StringOut::line(std::string_view text) {
  std::lock_guard lock(mutex_);
  text_.append(text);
  text_ += '\n';
}

std::string StringOut::take() {
  std::lock_guard lock(mutex_);
  return std::move(text_);
}

void HostShell::emit(std::string_view name, std::string_view window, std::string_view payload) {
  out_.line(event_line(name, window, payload));
}

bool HostShell::visible(std::string_view window) {
  std::lock_guard lock(mutex_);
  return shown_.find(window) != shown_.end();
}

void HostShell::show(std::string_view window) {
  std::lock_guard lock(mutex_);
  shown_.emplace(window);
}

void HostShell::hide(std::string_view window) {
  std::lock_guard lock(mutex_);
  // Hiding a window that is not shown does nothing. The erase goes through the iterator because
  // the set finds by string_view but its erase by key wants a std::string.
  if (auto it = shown_.find(window); it != shown_.end()) shown_.erase(it);
}

void HostShell::open_settings(const std::optional<std::string>& pane) {
  // Shown first, so the window already counts as visible when the "pane" event goes out.
  show("settings");
  if (pane) emit("pane", "settings", json::quoted(*pane));
}

// Only raises a flag and ignores the status. handle() looks at the flag after passing on a call
// and then tells its caller to stop reading; cancel_quit can lower it again.
void HostShell::quit(int) { quitting_ = true; }

void HostShell::restart_ticker() {
  if (trace_) out_.line(R"({"did":"restart_ticker"})");
}

void HostPlatform::did(std::string_view what, std::optional<std::string_view> with) {
  if (!options_.trace) return;
  json::Writer w;
  w.begin_object().field("did", what);
  if (with) w.field("with", *with);
  w.end_object();
  out_.line(w.str());
}

void HostPlatform::check_updates() { did("check_updates"); }
void HostPlatform::play_sound(std::string_view name) { did("play_sound", name); }
void HostPlatform::open_login_settings() { did("open_login_settings"); }
void HostPlatform::set_dock_icon(std::string_view name) { did("dock_icon", name); }

std::optional<std::string> HostPlatform::set_hot_key(std::string_view keys) {
  did("hot_key", keys);
  return std::nullopt;
}

// The reason is not used or traced. The answer is what owner holds at that moment, -1 until
// something else is stored.
int HostPlatform::confirm_owner(std::string_view) {
  did("confirm_owner");
  return owner.load();
}

void HostPlatform::cancel_owner() { did("cancel_owner"); }

void HostPlatform::copy_secret(std::string_view) { did("copy_secret"); }

bool HostPlatform::browse(std::string_view url) {
  did("browse");
  return browser.open(url);
}

std::optional<std::string> HostPlatform::open(std::string_view target) {
  did("open", target);
  return std::nullopt;
}

std::optional<std::string> HostPlatform::start(const std::vector<std::string>& argv) {
  std::string words;
  // Joined only for the trace, where the bounds between arguments are lost: "a b", "c" and "a", "b
  // c" both read "a b c".
  for (const std::string& a : argv) words += (words.empty() ? "" : " ") + a;
  did("start", words);
  return std::nullopt;
}

// The query plays no part: the whole file is the answer, read afresh each time, so it may change
// between searches. An empty file gives an empty string, while a file that is not set or cannot be
// opened gives nothing.
std::optional<std::string> HostPlatform::search_places(std::string_view) {
  if (!options_.places) return std::nullopt;
  std::ifstream f(*options_.places, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::optional<std::filesystem::path> HostPlatform::choose_folder() { return options_.export_folder; }

std::optional<std::filesystem::path> HostPlatform::choose_sync_folder() {
  did("choose_sync_folder");
  return options_.sync_folder;
}

void add_request(std::string name, Request request) { requests()[std::move(name)] = std::move(request); }

// platform_ keeps a reference to its options, so it is given the member options_, which lives as
// long as the host, and not the caller's object. options_ must therefore stay declared before
// platform_.
Host::Host(const Options& options, Db& db, const Table& table, Out& out, AppState& state)
    : options_(options), db_(db), out_(out), state_(state), shell_(out, options.trace), platform_(out, options_),
      dispatcher_(table, db, draft_, shell_, platform_, state_) {}

// Readers stop first so that no new call arrives, then running calls finish, then the answers they
// left with the delayer go out. After finish() there are no threads left to join. The pending
// draft is not saved here; only finish() does that.
Host::~Host() {
  end_turns();
  dispatcher_.drain();
  delayer_.flush();
}

// The names built in here are tried first and each returns, so a request added under one of them
// is never reached.
Answer Host::request(const HostLine& line) {
  const auto& j = line.line;
  if (line.request == "notice") {
    push_notice(shell_, Notice{text_at(j, "text"), std::nullopt, std::nullopt});
    return Answer::null();
  }
  if (line.request == "sleep") {
    auto from = number_at(j, "from");
    auto to = number_at(j, "to");
    if (!from || !to) return Answer::error("A sleep needs whole numbers \"from\" and \"to\".");
    push_notice(shell_, Notice{text_at(j, "text"), from, to});
    return Answer::null();
  }
  if (line.request == "hide" || line.request == "show") {
    std::string window = text_at(j, "window", "main");
    if (line.request == "hide") shell_.hide(window);
    else shell_.show(window);
    return Answer::null();
  }
  if (line.request == "clock") {
    // The browser harness moves the pages' clock and the host's together.
    auto ms = number_at(j, "ms");
    if (!ms) return Answer::error("A clock needs a whole number \"ms\".");
    // Stored before the clock is installed, so the store cannot read the earlier number through
    // it.
    fixed_clock = *ms;
    store::set_clock(read_fixed_clock);
    return Answer::null();
  }
  if (line.request == "delay") {
    auto ms = number_at(j, "ms");
    auto cmd = j.find("cmd");
    // The order matters: cmd is looked into only once it is known to exist. Zero is accepted, and
    // handle() holds an answer back only for a wait above zero.
    if (!ms || *ms < 0 || cmd == j.end() || !cmd->is_string()) {
      return Answer::error("A delay needs a command name \"cmd\" and whole milliseconds \"ms\".");
    }
    delayer_.set(cmd->get<std::string>(), std::chrono::milliseconds(*ms));
    return Answer::null();
  }
  if (line.request == "browser") {
    // The test browser: "follow" (the default), "hold", "fail"; "release"
    // visits the held address.
    const std::string mode = text_at(j, "mode");
    if (mode == "release") return platform_.browser.release() ? Answer::null() : Answer::error("No address is held.");
    if (mode == "follow") platform_.browser.set_mode(BrowserMode::Follow);
    else if (mode == "hold") platform_.browser.set_mode(BrowserMode::Hold);
    else if (mode == "fail") platform_.browser.set_mode(BrowserMode::Fail);
    else return Answer::error("A browser mode is follow, hold, fail or release.");
    return Answer::null();
  }
  if (line.request == "event") {
    auto name = j.find("name");
    if (name == j.end() || !name->is_string()) return Answer::error("An event needs a name.");
    auto payload = j.find("payload");
    // The compact form keeps the event on one line. Invalid UTF-8 is replaced because dump would
    // otherwise throw, and this branch lies outside the try below.
    std::string text = payload == j.end() ? "null" : payload->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    shell_.emit(name->get<std::string>(), text_at(j, "window", "*"), text);
    return Answer::null();
  }
  auto it = requests().find(line.request);
  if (it == requests().end()) return Answer::error("There is no host request named \"" + line.request + "\".");
  Context cx{db_, draft_, shell_, platform_, state_, text_at(j, "window", "main")};
  // A request that throws still gets its one answer; the details go to stderr and the client sees
  // only a general message.
  try {
    return it->second(cx, j);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "host request %s failed: %s\n", line.request.c_str(), e.what());
    return Answer::error(l10n::fill("Something went wrong. Try again."));
  }
}

bool Host::handle(std::string_view text, bool too_long) { return handle(text, too_long, nullptr); }

// Lines that are too long or malformed are answered with an error and return true, so one bad line
// does not end the reading. The result is false only after a call, when the shell is quitting.
bool Host::handle(std::string_view text, bool too_long, std::function<void()>* work) {
  if (too_long) {
    // The line was not parsed, so its id is unknown and null stands in for it.
    out_.line(answer_line("null", Answer::error("The line is longer than 16 MiB.")));
    return true;
  }
  Line line = parse_line(text);
  if (auto* bad = std::get_if<BadLine>(&line)) {
    out_.line(answer_line(bad->id, Answer::error(bad->why)));
    return true;
  }
  if (auto* req = std::get_if<HostLine>(&line)) {
    dispatcher_.drain();  // a request acts after the calls before it
    out_.answer(req->id, request(*req));
    return true;
  }
  auto& call = std::get<CallLine>(line);
  // Copied because the call is moved into the dispatcher below, while the name is still needed for
  // the error and the id for a reply that may run after this method has returned.
  std::string id = call.id;
  std::string name = call.call.name;
  Out& out = out_;
  Reply reply = [&out, id](const Answer& a) { out.answer(id, a); };
  if (auto wait = delayer_.wait_for(name); wait.count() > 0) {
    // Holds back the answer, not the command: with a wait of 200 ms, a call that takes 50 ms is
    // answered after about 250. The line is put together now, so the delayer keeps its own text
    // and no reference to the answer.
    reply = [&out, id, wait, this](const Answer& a) {
      delayer_.later(wait, [&out, line = answer_line(id, a)] { out.line(line); });
    };
  }
  // A serial host waits for each answer, so the call may as well run here.
  bool taken = options_.serial ? dispatcher_.invoke_here(std::move(call.call), reply)
               : work          ? dispatcher_.invoke_or_take(std::move(call.call), reply, *work)
                               : dispatcher_.invoke(std::move(call.call), reply);
  // Written directly, so an unknown command is answered without delay even if one is set for its
  // name.
  if (!taken) out_.line(answer_line(id, Answer::error(unknown_command(name))));
  return !shell_.quitting();
}

void Host::serve(LineReader& reader) {
  if (options_.serial) {
    while (auto got = reader.next()) {
      if (!handle(got->text, got->too_long)) break;
    }
    return;
  }
  // Held until the wait below lets go of it, so the first reading thread cannot look at the turn
  // state or readers_ before both are set up.
  std::unique_lock lock(turns_mutex_);
  reading_free_ = true;
  readers_.emplace_back([this, &reader] { take_turns(reader); });
  // Wakes when reading has ended, not when the calls have. The threads keep a reference to reader,
  // so it must stay alive until finish() has joined them.
  ended_.wait(lock, [this] { return reading_ended_; });
}

// Each round claims the reading, reads until there is a call to run here, hands the reading on and
// only then runs that call. At most one thread is between claiming and handing on, so reader needs
// no lock here.
void Host::take_turns(LineReader& reader) {
  for (;;) {
    bool may_take = false;
    {
      std::unique_lock lock(turns_mutex_);
      // Counts the threads ready to take over, which decides below whether handing on needs a new
      // thread.
      ++waiting_readers_;
      turns_.wait(lock, [this] { return reading_free_ || reading_ended_; });
      --waiting_readers_;
      if (reading_ended_) return;
      reading_free_ = false;
      // Past the blocking pool's size, calls queue there instead.
      may_take = waiting_readers_ > 0 || readers_.size() < kMostBlocking;
    }
    // A call may be taken only if someone can read on meanwhile: a thread already waiting, or room
    // for one more.
    std::function<void()> work;
    bool more = true;
    // Calls the dispatcher runs itself leave work empty, and this thread reads the next line.
    // Without may_take, work is never filled and the thread reads until the end.
    while (more && !work) {
      auto got = reader.next();
      // The end of input gives no line and makes more false without calling handle().
      more = got && handle(got->text, got->too_long, may_take ? &work : nullptr);
    }
    {
      std::lock_guard lock(turns_mutex_);
      if (!more) {
        reading_ended_ = true;
      } else {
        reading_free_ = true;
        // Stays within kMostBlocking: while this thread holds the reading, no waiting thread can
        // leave, so having none now means there was none at the claim, and may_take then required
        // room.
        if (waiting_readers_ == 0) readers_.emplace_back([this, &reader] { take_turns(reader); });
      }
    }
    // One waiting thread is enough to take the reading, but at the end all must wake to return,
    // and serve() with them.
    if (more) {
      turns_.notify_one();
    } else {
      turns_.notify_all();
      ended_.notify_all();
    }
    // Runs after the reading is handed on, so a long call does not hold up later lines. It also
    // runs when reading has just ended, so a call taken together with a quit is still answered.
    if (work) work();
    work = nullptr;  // its answer's hold on the blocking pool ends here
  }
}

void Host::end_turns() {
  std::vector<std::thread> readers;
  {
    std::lock_guard lock(turns_mutex_);
    reading_ended_ = true;
    // The threads are taken out and joined without the lock, as they need that mutex to see that
    // reading has ended; joining under it would deadlock. A second call finds none to join. A
    // reading thread must not call this, since it would join itself.
    readers.swap(readers_);
  }
  turns_.notify_all();
  ended_.notify_all();
  for (auto& t : readers) t.join();
}

void Host::finish() {
  end_turns();
  dispatcher_.drain();
  delayer_.flush();
  // Taken only after all calls have finished, since a running one may still change the draft.
  auto pending = draft_.take();
  if (!pending) return;
  // Saved against the revision the draft was made from. A failure is reported on stderr and does
  // not change the exit status.
  auto saved = db_.with([&](store::Store& s) { return s.save(pending->date, pending->rev, pending->body); });
  if (!saved) {
    std::fprintf(stderr, "draft of %s not saved: %s\n", pending->date.c_str(), saved.error().c_str());
  }
}

// The result is ignored: if f is a file or a terminal the call fails and output goes on as before.
// The size asked for is 1 MiB.
void widen_pipe(std::FILE* f) {
  // A day view can be over 100 KiB; through a pipe of the default 64 KiB
  // the host would wait on its reader several times per answer. A larger
  // pipe (where the system allows it) takes a whole answer at once.
  ::fcntl(::fileno(f), F_SETPIPE_SZ, 1 << 20);
}

// The threshold is 32 MiB; larger blocks are still mapped one by one.
void keep_big_answers_in_the_heap() {
  // The store sets glibc's trim threshold, which also stops glibc from
  // raising its mmap threshold as it normally does; every answer over
  // 128 KiB (a busy day view) would then be a fresh mapping, faulted in
  // page by page and unmapped again, which cost more than writing it.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

namespace {

// Empty until set_background is called, which main checks before using it.
Background& background_starter() {
  static Background start;
  return start;
}

}  // namespace

void set_background(Background start) { background_starter() = std::move(start); }

// Exits with 2 for bad options or an unusable certificate file, 1 if the store does not open, and
// 0 after serving. The keyring, Google settings and clock are set before the store opens and any
// command runs.
int main(int argc, char** argv, std::FILE* in, std::FILE* out) {
  keep_big_answers_in_the_heap();
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "%s\n", options.error().c_str());
    return 2;
  }
  l10n::set_from_env();
  if (!options->system_keyring) use_memory_keyring();
  if (options->google_endpoints) sync::set_google_endpoints(google::Endpoints::at(*options->google_endpoints));
  if (options->google_client) sync::set_google_client(sync::GoogleClient{*options->google_client, {}});
  if (options->google_ca) {
    std::ifstream f(*options->google_ca, std::ios::binary);
    std::ostringstream pem;
    pem << f.rdbuf();
    // Catches a file that could not be opened and one that is empty; the contents are not checked
    // here.
    if (!f || pem.str().empty()) {
      std::fprintf(stderr, "corvane-host: %s holds no certificate\n", options->google_ca->c_str());
      return 2;
    }
    google::set_trusted_ca_for_testing(pem.str());
  }
  if (options->clock_ms) {
    fixed_clock = *options->clock_ms;
    store::set_clock(read_fixed_clock);
  }
  auto opened = options->db ? corvane::sync::open_store(*options->db) : corvane::sync::open_default_store();
  if (!opened) {
    std::fprintf(stderr, "corvane-host: %s\n", opened.error().text().c_str());
    return 1;
  }
  // Declared before host, as is sink, because the host keeps references to both and locals are
  // destroyed in reverse order.
  Db db(std::move(*opened));
  Table table;
  register_commands(table);
  register_sync_commands(table);
  widen_pipe(out);
  FileOut sink(out);
  // Made once and never destroyed: a sync thread still in a round may
  // read it while the process exits.
  static AppState* const made = new AppState();
  AppState& state = *made;
  Host host(*options, db, table, sink, state);
  std::function<void()> stop_background;
  // Without a registered starter, --sync-thread has no effect.
  if (options->sync_thread && background_starter()) {
    stop_background = background_starter()(host.shell(), db, host.platform(), state, *options);
  }
  LineReader reader(in);
  host.serve(reader);
  // Stopped while the host still stands, because the background was given its shell and platform.
  if (stop_background) stop_background();
  host.finish();
  return 0;
}

}  // namespace app::host
