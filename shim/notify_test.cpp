// Runs under scripts/with-display, each case in a process of its own (the
// schedule is the process's): a fake notification server on the test's
// session bus stands in for the desktop's.
#include "shim/notify.h"

#include <sys/stat.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/testing/support.h"
#include "shim/cv.h"
#include "shim/testing/fake_notifications.h"

namespace {

using nlohmann::json;
using shim_testing::FakeNotifications;
using shim_testing::Notified;

std::vector<std::pair<std::int64_t, std::int32_t>> g_actions;
std::vector<bool> g_synced;

void on_action(std::int64_t id, std::int32_t code) { g_actions.emplace_back(id, code); }
void on_synced(bool ok) { g_synced.push_back(ok); }

// The hopped work runs on this thread's main loop, so a hand-over gets no further unless a test
// pumps. An idle loop sleeps 1 ms rather than spin.
void pump() {
  if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
}

// Gives unwanted extra calls time to arrive before a test checks that there were none.
void run_for(int ms) {
  const gint64 until = g_get_monotonic_time() + ms * 1000;
  while (g_get_monotonic_time() < until) pump();
}

// Gives up quietly after five seconds, so callers check the outcome themselves.
void run_until(const std::function<bool()>& done) {
  const gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < until) pump();
}

// `at` is in seconds while the clock seam takes milliseconds: under the fixture's clock of 1000 *
// 1000 ms, 900 is past and 2000 ahead.
json entry(std::int64_t id, std::int64_t at, bool due, std::string sound = "chime", std::string text = "t",
           std::string link = "") {
  return json{{"id", id},     {"title", "Reminder"}, {"sound", sound}, {"link", link}, {"date", "2026-03-02"},
              {"text", text}, {"at", at},            {"due", due},     {"shown", false}, {"kind", "reminder"}};
}

// Hands over and waits for the answer.
bool hand_over(const json& list, const json& live = nullptr) {
  const std::size_t before = g_synced.size();
  json text{{"list", list}, {"live", live}};
  cv_notify_sync(text.dump().c_str(), on_synced);
  run_until([&] { return g_synced.size() > before; });
  // Exactly one more answer is expected; the check below keeps back() off an empty vector.
  EXPECT_EQ(g_synced.size(), before + 1);
  return g_synced.size() > before && g_synced.back();
}

// Searches by body, as the entries share one title. The result points into `all`, which the caller
// has to keep.
const Notified* titled(const std::vector<Notified>& all, const std::string& body) {
  auto it = std::find_if(all.begin(), all.end(), [&](const Notified& n) { return n.body == body; });
  return it == all.end() ? nullptr : &*it;
}

class Notify : public ::testing::Test {
 protected:
  Notify() {
    shim::notify::set_schedule_file(dir_.path() / "corvane.sqlite.reminders.json");
    std::filesystem::create_directories(dir_.path() / "sounds");
    testing_support::write_file(dir_.path() / "sounds" / "chime.wav", "RIFF");
    setenv("CORVANE_SOUNDS", (dir_.path() / "sounds").c_str(), 1);
  }
  // Reads the saved schedule: after the test put one there.
  void init() { cv_notify_init(on_action); }
  std::string saved() { return testing_support::read_file(shim::notify::schedule_file()); }

  testing_support::TempDir dir_;
  testing_support::ClockScope clock_{1000 * 1000};
};

TEST_F(Notify, WithoutAServerNothingIsHandedOver) {
  init();
  EXPECT_EQ(cv_notify_status(), 0);
  EXPECT_FALSE(hand_over(json::array({entry(5, 900, true)})));
  run_for(300);
  // The 300 ms give a second answer time to come; just the one false may be there.
  EXPECT_EQ(g_synced, std::vector<bool>{false});
}

TEST_F(Notify, AnUnreadableTextIsAnsweredAtOnce) {
  init();
  FakeNotifications server;
  // Well-formed JSON but an incomplete entry. The answer is checked without pumping, as it comes
  // from within the call.
  cv_notify_sync(R"({"list":[{"id":1}]})", on_synced);
  EXPECT_EQ(g_synced, std::vector<bool>{false});
  cv_notify_sync(nullptr, on_synced);
  EXPECT_EQ(g_synced, (std::vector<bool>{false, false}));
  run_for(200);
  EXPECT_TRUE(server.notified().empty());
}

TEST_F(Notify, DueRequestsShowWithButtonsSoundsAndTheBodyAsTyped) {
  init();
  FakeNotifications server;
  ASSERT_TRUE(server.owned());
  EXPECT_EQ(cv_notify_status(), 1);
  const std::string forty_one(41, 'a');
  // All seven are handed over as due. Only the first names a sound that exists in the folder; the
  // others ask for silence or end at the default sound.
  json list = json::array({entry(5, 900, true, "chime", "<b>x</b> & y"), entry(-40, 900, true, "none", "focus"),
                           entry(11, 900, true, "../x", "up"), entry(12, 900, true, "", "empty"),
                           entry(13, 900, true, "a/b", "slash"), entry(14, 900, true, forty_one, "long"),
                           entry(15, 900, true, "default", "plain")});
  EXPECT_TRUE(hand_over(list));
  ASSERT_TRUE(server.wait_notified(7, pump));
  const auto all = server.notified();
  ASSERT_EQ(all.size(), 7u);

  const Notified* task = titled(all, "&lt;b&gt;x&lt;/b&gt; &amp; y");
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->title, "Reminder");
  // Hints are compared in GVariant text form, in which a string stands in single quotes.
  EXPECT_EQ(task->hints.at("sound-file"), "'" + (dir_.path() / "sounds" / "chime.wav").string() + "'");
  std::vector<std::string> keys;
  // The list alternates key and label, so each step of two lands on a key.
  for (std::size_t i = 0; i < task->actions.size(); i += 2) keys.push_back(task->actions[i]);
  EXPECT_EQ(keys, (std::vector<std::string>{"default", "done", "snooze10", "snooze60", "evening", "tomorrow", "mute"}));

  const Notified* focus = titled(all, "focus");
  ASSERT_NE(focus, nullptr);
  EXPECT_EQ(focus->actions.size(), 2u);  // only the click on the notification
  EXPECT_EQ(focus->hints.at("suppress-sound"), "true");
  for (const char* body : {"up", "empty", "slash", "long", "plain"}) {
    const Notified* n = titled(all, body);
    ASSERT_NE(n, nullptr) << body;
    EXPECT_EQ(n->hints.count("sound-file"), 0u) << body;
    EXPECT_EQ(n->hints.at("sound-name"), "'message-new-instant'") << body;
  }

  // The buttons come back as the app's codes, with the reminder's id.
  server.invoke(task->id, "snooze60");
  server.invoke(task->id, "default");
  // No code belongs to this key, so four presses bring three calls; the 200 ms below give a fourth
  // time to show up.
  server.invoke(task->id, "bogus");
  server.invoke(focus->id, "default");
  run_until([] { return g_actions.size() >= 3; });
  run_for(200);
  EXPECT_EQ(g_actions, (std::vector<std::pair<std::int64_t, std::int32_t>>{{5, 3}, {5, 0}, {-40, 0}}));

  // Handed over again as shown: nothing new.
  for (auto& e : list) {
    e["due"] = false;
    e["shown"] = true;
  }
  EXPECT_TRUE(hand_over(list));
  run_for(200);
  EXPECT_EQ(server.notified().size(), 7u);

  // The sweep closes the delivered notifications of closed tasks only.
  EXPECT_TRUE(hand_over(list, json::array({11, 12, 13, 14, 15})));
  run_until([&] { return !server.closed().empty(); });
  run_for(200);
  EXPECT_EQ(server.closed(), std::vector<std::uint32_t>{task->id});
}

TEST_F(Notify, ARequestWaitsForItsTimeAndShowsOnce) {
  init();
  FakeNotifications server;
  json list = json::array({entry(9, 2000, false, "chime", "meet", "https://meet.example.org/x"),
                           entry(8, 3000, false, "chime", "later")});
  // Both lie ahead of the app's clock at 1000, so they go into the file and not to the server.
  EXPECT_TRUE(hand_over(list));
  run_for(200);
  EXPECT_TRUE(server.notified().empty());
  const json file = json::parse(saved());
  EXPECT_EQ(file.size(), 2u);
  struct stat st {};
  ASSERT_EQ(::stat(shim::notify::schedule_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // An unchanged hand-over writes nothing.
  std::filesystem::remove(shim::notify::schedule_file());
  EXPECT_TRUE(hand_over(list));
  // The file was removed above, so a save would have brought it back.
  EXPECT_FALSE(std::filesystem::exists(shim::notify::schedule_file()));

  // 2000 s is exactly the first request's time, which already counts as due. The timer is not set,
  // since the real clock is long past it; clock_moved() does the waking.
  clock_.set(2000 * 1000);
  shim::notify::clock_moved();
  ASSERT_TRUE(server.wait_notified(1, pump));
  run_for(300);
  ASSERT_EQ(server.notified().size(), 1u);
  // Entries 0 and 1 are the key and label of "default", so 2 is the first button's key.
  EXPECT_EQ(server.notified()[0].actions[2], "join");
  EXPECT_EQ(json::parse(saved()).size(), 1u);

  // The one taken away before its time never shows.
  EXPECT_TRUE(hand_over(json::array()));
  // The withdrawn request's own time, with nothing left in the schedule to show.
  clock_.set(3000 * 1000);
  shim::notify::clock_moved();
  run_for(300);
  EXPECT_EQ(server.notified().size(), 1u);
  EXPECT_EQ(json::parse(saved()).size(), 0u);
}

// What an earlier run left: shown at the first hand-over when still
// wanted, dropped when its task closed meanwhile, kept while ahead.
TEST_F(Notify, TheSavedScheduleIsTakenUpAtTheFirstHandOver) {
  auto saved_entry = [](std::int64_t id, std::int64_t at, const char* text) {
    json e = entry(id, at, false, "chime", text);
    e.erase("kind");
    return e;
  };
  // Has to be there before init(), as start() reads the file once.
  testing_support::write_file(shim::notify::schedule_file(),
                              json::array({saved_entry(1, 500, "closed"), saved_entry(2, 500, "missed"),
                                           saved_entry(3, 5000, "ahead")})
                                  .dump());
  init();
  FakeNotifications server;
  json two = entry(2, 500, false, "chime", "missed");
  two["shown"] = true;
  json three = entry(3, 5000, false, "chime", "ahead");
  three["shown"] = true;
  // Entry 2 is marked as shown and not due, yet it still stands in the saved schedule, so the
  // first hand-over shows it. Entry 1 is not handed over and is dropped; entry 3 at 5000 stays
  // ahead of the clock at 1000.
  EXPECT_TRUE(hand_over(json::array({two, three})));
  ASSERT_TRUE(server.wait_notified(1, pump));
  run_for(300);
  ASSERT_EQ(server.notified().size(), 1u);
  EXPECT_EQ(server.notified()[0].body, "missed");
  const json file = json::parse(saved());
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(file[0]["id"], 3);
}

}  // namespace
