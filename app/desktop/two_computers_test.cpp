// Two computers through one folder, each a running app with its own home,
// database and session bus (so its own keyring): the first turns sync on
// in its Sync pane, the second joins with exactly what the first one's
// pane shows, and a task added on each side reaches the other without
// anything more being pressed. Showing the recovery words where no polkit
// answers says what is missing; under scripts/with-polkit (a real polkit,
// a user with a password) it says that no agent runs, and with polkit's
// text agent on a terminal a wrong password keeps the words hidden, Cancel
// withdraws the prompt, an agent ended mid-prompt is no lost polkit, and
// the right password shows them.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/desktop/testing/driven.h"
#include "core/base/dates.h"
#include "core/testing/support.h"

namespace {

using desktop_testing::Driven;
using nlohmann::json;
using testing_support::TempDir;

// A session bus of its own for the second computer; gone with the object.
class OwnBus {
 public:
  OwnBus() {
    FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (!out) return;
    char line[512];
    if (fgets(line, sizeof line, out)) address_ = trimmed(line);
    if (fgets(line, sizeof line, out)) pid_ = std::atoi(line);
    pclose(out);
  }
  ~OwnBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  OwnBus(const OwnBus&) = delete;
  OwnBus& operator=(const OwnBus&) = delete;
  const std::string& address() const { return address_; }

 private:
  static std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }
  std::string address_;
  int pid_ = 0;
};

// A keyring on the bus at `address`, its login collection made and
// unlocked as a desktop session does at login (files under `data`).
bool unlock_keyring(const std::string& address, const std::filesystem::path& data) {
  std::filesystem::create_directories(data);
  const std::string command = "DBUS_SESSION_BUS_ADDRESS='" + address + "' XDG_DATA_HOME='" + data.string() +
                              "' gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1";
  FILE* in = popen(command.c_str(), "w");
  if (!in) return false;
  std::fputs("corvane-test", in);
  return pclose(in) == 0;
}

// polkit's text agent for one process, on a terminal of its own, as a
// desktop's agent stands for the session.
class Agent {
 public:
  explicit Agent(pid_t subject) {
    int notify[2];
    if (::pipe(notify) != 0) return;
    const std::string process = std::to_string(subject);
    const std::string fd = std::to_string(notify[1]);
    pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      ::close(notify[0]);
      execlp("pkttyagent", "pkttyagent", "--process", process.c_str(), "--notify-fd", fd.c_str(), nullptr);
      _exit(127);
    }
    ::close(notify[1]);
    notify_ = notify[0];
  }
  ~Agent() {
    end();
    if (terminal_ >= 0) ::close(terminal_);
    if (notify_ >= 0) ::close(notify_);
  }
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Ends the agent, as a session's agent that quits or crashes.
  void end() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

  // The agent closes its end of the pipe once polkit has taken it.
  bool registered() {
    if (pid_ <= 0 || notify_ < 0) return false;
    pollfd p{notify_, POLLIN, 0};
    char byte;
    return ::poll(&p, 1, 30'000) == 1 && ::read(notify_, &byte, 1) == 0;
  }

  // Waits for a password prompt after what was said before; false when
  // none came within a minute.
  bool prompted() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const std::size_t from = heard_;
    while (said_.find("Password:", from) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= until) return false;
      if (!hear(100)) return false;
    }
    heard_ = said_.find("Password:", from) + 1;
    return true;
  }

  // Waits until the agent says `text` after what was heard before; false
  // when it did not within a minute.
  bool says(const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (said_.find(text, heard_) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= until) return false;
      if (!hear(100)) return false;
    }
    heard_ = said_.find(text, heard_) + text.size();
    return true;
  }

  // Waits for the password prompt and types `password`; false when none
  // came within a minute.
  bool answer(const std::string& password) { return prompted() && type(password); }

  // Types a line at the prompt on screen.
  bool type(const std::string& password) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The agent turns echo off for the password, flushing what was typed
    // before: type once it has (the master reads the terminal's modes).
    for (;;) {
      termios modes{};
      if (::tcgetattr(terminal_, &modes) != 0) return false;
      if (!(modes.c_lflag & ECHO)) break;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string line = password + "\n";
    return ::write(terminal_, line.data(), line.size()) == ssize_t(line.size());
  }
  const std::string& said() const { return said_; }

 private:
  // Reads what the agent wrote within `ms`; false once its terminal ended.
  bool hear(int ms) {
    pollfd p{terminal_, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return true;
    char buffer[512];
    const ssize_t got = ::read(terminal_, buffer, sizeof buffer);
    if (got <= 0) return false;
    said_.append(buffer, std::size_t(got));
    return true;
  }

  std::size_t heard_ = 0;
  pid_t pid_ = -1;
  int terminal_ = -1;
  int notify_ = -1;
  std::string said_;
};

// The value a page function answered, or null.
json value(const json& answer) { return answer.contains("ok") ? answer["ok"] : json(); }

// Waits for `done`, asking again every 100 ms; the bound only ends a wait
// for something that never comes.
template <class F>
bool eventually(F done, std::chrono::seconds bound = std::chrono::seconds(120)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// The text of an element of the settings page ("" when hidden or absent).
std::string shown(Driven& app, const std::string& id) {
  json got = value(app.js("const e = document.getElementById(" + json(id).dump() +
                              "); return e && !e.closest('[hidden]') ? e.textContent : '';",
                          "settings"));
  return got.is_string() ? got.get<std::string>() : "";
}

void click(Driven& app, const std::string& id) {
  app.js("document.getElementById(" + json(id).dump() + ").click(); return 1;", "settings");
}

void type(Driven& app, const std::string& id, const std::string& text) {
  app.js("const e = document.getElementById(" + json(id).dump() + "); e.value = " + json(text).dump() +
             "; return 1;",
         "settings");
}

// Opens the Sync pane and chooses the folder there, as a person would.
void choose_folder(Driven& app, const std::string& place) {
  app.js(R"(await invoke("open_settings", {}); return 1)");
  ASSERT_TRUE(app.loaded("settings"));
  click(app, "tab-sync");
  click(app, "sync-folder");
  type(app, "sync-place-field", place);
  click(app, "sync-next");
}

bool day_holds(Driven& app, const std::string& date, const std::string& text) {
  json day = value(app.js("return await invoke('day', { date: " + json(date).dump() + " });"));
  return day.is_object() && day.value("body", "").find(text) != std::string::npos;
}

// With large text the settings window holds 413 x 373 CSS pixels, less
// than the words' step needs: the step scrolls, and it opens at its top,
// its heading wholly in view, though the list of words takes the keyboard
// (this engine scrolls a focused element to the middle).
TEST(TwoComputers, WithLargeTextTheNewSyncsWordsOpenWithTheirHeadingInView) {
  for (const std::string lang : {"en", "pl", "de"}) {
    SCOPED_TRACE(lang);
    TempDir dir;
    OwnBus bus;
    ASSERT_FALSE(bus.address().empty());
    ASSERT_TRUE(unlock_keyring(bus.address(), dir / "keyring"));
    Driven app(dir / "a",
               {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"GDK_DPI_SCALE", "1.5"}, {"CORVANE_LANG", lang}});
    ASSERT_TRUE(app.connected());
    ASSERT_TRUE(app.loaded("main"));
    choose_folder(app, (dir / "shared" / "corvane").string());
    ASSERT_TRUE(eventually([&] {
      json n = value(app.js("return document.querySelectorAll('#sync-list li').length;", "settings"));
      return n.is_number() && n.get<int>() == 14;
    })) << shown(app, "sync-said") << app.end_and_tell();
    // Two frames, so that whatever the focus scrolled has been drawn.
    json seen = value(app.js(R"(
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const dialog = document.getElementById("sync");
      const frame = dialog.getBoundingClientRect();
      const r = document.getElementById("sync-title").getBoundingClientRect();
      return {
        scrolls: dialog.scrollHeight > dialog.clientHeight,
        heading: r.height > 0 && r.top >= Math.max(0, frame.top) - 0.5 && r.bottom <= Math.min(innerHeight, frame.bottom) + 0.5,
        top: dialog.scrollTop,
        focused: document.activeElement ? document.activeElement.id : "",
      };)",
                             "settings"));
    EXPECT_EQ(seen, json({{"scrolls", true}, {"heading", true}, {"top", 0}, {"focused", "sync-list"}}));
    app.kill(SIGTERM);
    EXPECT_EQ(app.finish().status, 0);
  }
}

TEST(TwoComputers, TheSecondJoinsWithWhatTheFirstShowsAndEachSeesTheOthersEdit) {
  TempDir dir;
  const std::string place = (dir / "shared" / "corvane").string();
  OwnBus bus;
  ASSERT_FALSE(bus.address().empty());
  const char* first_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(first_bus, nullptr);
  ASSERT_TRUE(unlock_keyring(first_bus, dir / "a-keyring"));
  ASSERT_TRUE(unlock_keyring(bus.address(), dir / "b-keyring"));
  Driven a(dir / "a");
  Driven b(dir / "b", {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  ASSERT_TRUE(a.connected() && b.connected());
  ASSERT_TRUE(a.loaded("main") && b.loaded("main"));

  // The first computer turns sync on and is shown its words.
  choose_folder(a, place);
  ASSERT_TRUE(eventually([&] { return shown(a, "sync-title") == "Write down your recovery words"; }))
      << shown(a, "sync-said") << a.end_and_tell();
  const std::string about = shown(a, "sync-about");
  EXPECT_EQ(about,
            "Sync is on. To join from another computer, choose the same folder there and type these words. Keep "
            "them on paper or in a password manager: whoever has them and the synced files can read your data.");
  json list = value(a.js("return [...document.querySelectorAll('#sync-list li')].map((e) => e.textContent);",
                         "settings"));
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 14u);
  std::string words;
  for (const auto& w : list) words += (words.empty() ? "" : " ") + w.get<std::string>();
  click(a, "sync-next");
  EXPECT_TRUE(eventually([&] { return shown(a, "sync-note").find("type the recovery words") != std::string::npos; }));
  EXPECT_EQ(shown(a, "sync-code"), "");

  // The second computer: the same folder leads it to the words.
  choose_folder(b, place);
  ASSERT_TRUE(eventually([&] {
    return value(b.js("return !document.getElementById('sync-typed').closest('[hidden]');", "settings")) == true;
  })) << shown(b, "sync-said");
  EXPECT_EQ(shown(b, "sync-title"), "Join the sync in this place");
  type(b, "sync-typed", words);
  click(b, "sync-next");
  ASSERT_TRUE(eventually([&] { return shown(b, "sync-note") == "Sync is on. Both sides are merged."; }))
      << shown(b, "sync-said");

  // An edit on each side, and nothing more: each app's own write asks for
  // a round, which puts the change in the folder, and the other app's
  // folder watch asks for one that takes it in. A local round waits 5 s for
  // more edits and one woken by the folder 5 s more (the watch gathers for
  // 1 s first); a round takes a few seconds under the sanitizers on a busy
  // machine. The bound is well short of the five-minute timer round, so
  // only the edit and the watch can make it.
  const std::string today = store::today();
  const auto added = std::chrono::steady_clock::now();
  ASSERT_FALSE(value(a.js("return await invoke('add', { date: " + json(today).dump() + ", text: 'Written on A' });"))
                   .is_null());
  ASSERT_FALSE(value(b.js("return await invoke('add', { date: " + json(today).dump() + ", text: 'Written on B' });"))
                   .is_null());
  std::optional<double> on_a, on_b;  // seconds after the edits
  eventually([&] {
    const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - added).count();
    if (!on_b && day_holds(b, today, "Written on A")) on_b = now;
    if (!on_a && day_holds(a, today, "Written on B")) on_a = now;
    return on_a && on_b;
  });
  EXPECT_TRUE(on_b) << "B never saw A's task";
  EXPECT_TRUE(on_a) << "A never saw B's task";
  std::fprintf(stderr, "A's task seen on B after %.1f s, B's task seen on A after %.1f s\n", on_b.value_or(-1),
               on_a.value_or(-1));

  const auto said_after_click = [&](const std::string& before) {
    click(b, "sync-words");
    std::string said;
    EXPECT_TRUE(eventually([&] {
      said = shown(b, "sync-said");
      return !said.empty() && said != before;
    }));
    return said;
  };
  const char* password = std::getenv("CORVANE_POLKIT_PASSWORD");
  if (!password) {
    // No polkit answers here: showing the words says what is missing.
    const std::string said = said_after_click("");
    std::fprintf(stderr, "Show Recovery Words without polkit: %s\n", said.c_str());
    EXPECT_NE(said.find("polkit"), std::string::npos);
  } else {
    const std::string none = said_after_click("");
    std::fprintf(stderr, "Show Recovery Words without an agent: %s\n", none.c_str());
    EXPECT_NE(none.find("no polkit authentication agent"), std::string::npos);
    Agent agent(b.pid());
    ASSERT_TRUE(agent.registered());
    click(b, "sync-words");
    ASSERT_TRUE(agent.answer("not the password")) << agent.said();
    std::string wrong;
    EXPECT_TRUE(eventually([&] {
      wrong = shown(b, "sync-said");
      return !wrong.empty() && wrong != none;
    })) << agent.said();
    std::fprintf(stderr, "Show Recovery Words, a wrong password: %s\n", wrong.c_str());
    EXPECT_EQ(wrong, "The words are shown only after you enter your password.");
    // Cancel while the prompt is up withdraws it: polkit ends the agent's
    // prompt (the text agent, reading the terminal, sees that once the line
    // it reads ends), and the answer the check gives nobody is shown.
    click(b, "sync-words");
    ASSERT_TRUE(agent.prompted()) << agent.said();
    click(b, "sync-cancel");
    ASSERT_TRUE(agent.type("")) << agent.said();
    EXPECT_TRUE(agent.says("Cancelled")) << agent.said();
    EXPECT_EQ(agent.said().find("pam_authenticate", agent.said().rfind("Password:")), std::string::npos)
        << "the withdrawn prompt still took the line: " << agent.said();
    // polkit's text agent takes no prompt after one was withdrawn; a
    // desktop's agent does. A new one stands in for it from here on.
    agent.end();
    // An agent that ends while its prompt is up is no lost polkit.
    std::optional<Agent> lost;
    lost.emplace(b.pid());
    ASSERT_TRUE(lost->registered());
    click(b, "sync-words");
    ASSERT_TRUE(lost->prompted()) << lost->said();
    lost.reset();
    std::string after_lost;
    EXPECT_TRUE(eventually([&] {
      after_lost = shown(b, "sync-said");
      return !after_lost.empty();
    }));
    std::fprintf(stderr, "Show Recovery Words, the agent ended mid-prompt: %s\n", after_lost.c_str());
    EXPECT_EQ(after_lost.find("polkit is not running"), std::string::npos) << after_lost;
    click(b, "sync-next");
    // The next Show asks again, and the right password shows the words.
    Agent next(b.pid());
    ASSERT_TRUE(next.registered());
    click(b, "sync-words");
    ASSERT_TRUE(next.answer(password)) << next.said();
    std::string seen;
    EXPECT_TRUE(eventually([&] {
      json got = value(b.js("return [...document.querySelectorAll('#sync-list li')].map((e) => e.textContent);",
                            "settings"));
      seen.clear();
      if (got.is_array())
        for (const auto& w : got) seen += (seen.empty() ? "" : " ") + w.get<std::string>();
      return !seen.empty();
    })) << next.said();
    std::fprintf(stderr, "Show Recovery Words, the right password: \"%s\", %zu words\n", shown(b, "sync-title").c_str(),
                 seen.empty() ? 0 : std::size_t(std::count(seen.begin(), seen.end(), ' ') + 1));
    EXPECT_EQ(seen, words) << "the second computer shows the words the first one was shown";
  }

  a.kill(SIGTERM);
  b.kill(SIGTERM);
  EXPECT_EQ(a.finish().status, 0);
  EXPECT_EQ(b.finish().status, 0);
}

}  // namespace
