#include <gtest/gtest.h>

#include "app/commands/families.h"
#include "app/testing/commands.h"
#include "core/md/md.h"

namespace {

using Strings = std::vector<std::string>;

class System : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so every test fills its own table; adding a
  // name twice to one table would abort.
  System() { app::register_system_commands(t.table); }
  app::testing::Commands t;
};

TEST_F(System, WindowCommandsMoveWindowsAndAnswerNull) {
  t.shell.shown = {"main", "popover"};
  struct Case {
    const char* line;
    Strings did;
  } cases[] = {
      {R"({"cmd":"close_popover"})", {"hide popover"}},
      {R"({"cmd":"show_main"})", {"hide popover", "show main"}},
      {R"({"cmd":"quit"})", {"quit 0"}},
      {R"({"cmd":"cancel_quit"})", {"cancel_quit", "show main"}},
      {R"({"cmd":"open_settings","args":{"pane":"sync"}})", {"settings sync"}},
      {R"({"cmd":"open_settings","args":{"pane":null}})", {"settings -"}},
      {R"({"cmd":"open_settings"})", {"settings -"}},
  };
  for (const auto& c : cases) {
    // The record grows from call to call, so it is emptied to hold this case's actions alone. The
    // comparison also fixes their order: show_main hides the popover first.
    t.shell.did.clear();
    auto a = t.call(c.line);
    EXPECT_TRUE(a.ok) << c.line;
    EXPECT_EQ(a.text, "null");
    EXPECT_EQ(t.shell.did, c.did) << c.line;
  }
  // An optional pane may be missing or null, but a value of another kind still fails the call.
  EXPECT_FALSE(t.call(R"({"cmd":"open_settings","args":{"pane":3}})").ok);
}

TEST_F(System, PlatformCommands) {
  t.platform.weekday = 7;
  EXPECT_EQ(t.call(R"({"cmd":"first_weekday"})").text, "7");
  EXPECT_EQ(t.call(R"({"cmd":"check_updates"})").text, "null");
  EXPECT_EQ(t.call(R"({"cmd":"play_sound","args":{"sound":"bamboo"}})").text, "null");
  // A name with a NUL cannot be passed on as a C string: nothing plays.
  EXPECT_EQ(t.call(R"({"cmd":"play_sound","args":{"sound":"bam\u0000boo"}})").text, "null");
  EXPECT_FALSE(t.call(R"({"cmd":"play_sound"})").ok);
  // Comparing the whole list proves that neither the name with the NUL nor the call without a
  // sound reached the platform.
  EXPECT_EQ(t.platform.calls, (Strings{"check_updates", "play_sound bamboo"}));
}

TEST_F(System, RenderMarkdownAnswersTheDayPagesHtml) {
  auto a = t.call(R"({"cmd":"render_markdown","args":{"text":"- [ ] Swim #sport\n<b>x</b>"}})");
  ASSERT_TRUE(a.ok);
  // The answer is a JSON string, so it is decoded before it is compared with the renderer's HTML.
  auto html = nlohmann::json::parse(a.text).get<std::string>();
  EXPECT_EQ(html, md::render("- [ ] Swim #sport\n<b>x</b>"));
  EXPECT_EQ(html.find("<b>"), std::string::npos);
}

TEST_F(System, DraftReplacesThePendingEditWithoutChecking) {
  EXPECT_EQ(t.call(R"({"cmd":"draft","args":{"date":"not a date","rev":-4,"body":"x"}})").text, "null");
  EXPECT_EQ(t.draft.peek(), (app::Pending{"not a date", -4, "x"}));
  EXPECT_EQ(t.call(R"({"cmd":"draft","args":{"date":"2026-01-05","rev":2,"body":"- [ ] y"}})").text, "null");
  EXPECT_EQ(t.draft.peek(), (app::Pending{"2026-01-05", 2, "- [ ] y"}));
  // 2.0 is written with a fraction, so it does not bind as an integer; the body never runs and the
  // earlier draft stays.
  EXPECT_FALSE(t.call(R"({"cmd":"draft","args":{"date":"2026-01-05","rev":2.0,"body":"z"}})").ok);
  EXPECT_EQ(t.draft.peek()->body, "- [ ] y");
}

}  // namespace
