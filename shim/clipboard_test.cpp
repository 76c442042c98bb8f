// Runs under a display of its own (scripts/with-display); the clock of the
// clearing is the test's, and the clipboard is read by another program.
#include "shim/clipboard.h"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "shim/cv.h"

namespace {

// A clock the test moves by hand.
struct FakeClock {
  unsigned now = 0;
  // Pairs of due time and job. Finished jobs stay in the list with an empty function, which
  // advance skips.
  std::vector<std::pair<unsigned, std::function<void()>>> due;
  void advance(unsigned seconds) {
    now += seconds;
    // A job must not schedule another one from here: growing the vector would invalidate this
    // loop.
    for (auto& [at, then] : due) {
      if (then && at <= now) {
        auto run = std::move(then);
        // A moved-from std::function has an unspecified state, so it is emptied explicitly; that
        // keeps a job from running twice.
        then = nullptr;
        run();
      }
    }
  }
};

// Shared by the whole suite and not reset between tests, so due times count from the current
// `now`, not from 0.
FakeClock fake;

// What a second program reads from the clipboard: its text and the hint,
// while this process keeps serving the selection.
std::pair<std::string, std::string> read_elsewhere() {
  // Without a reader the returned text matches no expectation, so the tests fail instead of
  // passing unchecked.
  const char* reader = std::getenv("CORVANE_CLIPBOARD_READER");
  if (!reader) return {"(no reader)", "(no reader)"};
  GError* error = nullptr;
  GSubprocess* child = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, reader, nullptr);
  if (!child) {
    std::string why = error ? error->message : "?";
    if (error) g_error_free(error);
    return {"(" + why + ")", ""};
  }
  // Lives on the stack while the callback writes to it; the loop below does not leave before
  // `done` is set.
  struct Out {
    bool done = false;
    std::string text;
  } out;
  // Must not be a blocking wait: this process owns the selection and answers the reader's request
  // from its main loop, so blocking would leave both waiting.
  g_subprocess_communicate_utf8_async(
      child, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Out*>(data);
        gchar* text = nullptr;
        if (g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &text, nullptr, nullptr) && text) {
          o->text = text;
        }
        g_free(text);
        o->done = true;
      },
      &out);
  while (!out.done) g_main_context_iteration(nullptr, TRUE);
  g_object_unref(child);
  // The first line is the text and the rest the hint: "words\nsecret\n" gives "words" and
  // "secret".
  const auto cut = out.text.find('\n');
  if (cut == std::string::npos) return {out.text, ""};
  std::string hint = out.text.substr(cut + 1);
  if (!hint.empty() && hint.back() == '\n') hint.pop_back();
  return {out.text.substr(0, cut), hint};
}

std::string board_text() { return read_elsewhere().first; }
std::string hint() { return read_elsewhere().second; }

// Taking the clipboard makes GTK release the shim's offer, which resets its `held` to 0.
void user_copies(const char* text) { gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text, -1); }

class Clipboard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gtk_init(nullptr, nullptr);
    shim::clipboard::set_schedule([](unsigned seconds, std::function<void()> then) {
      fake.due.emplace_back(fake.now + seconds, std::move(then));
    });
  }
  // Each test starts with a clipboard that holds none of the shim's copies.
  void SetUp() override { user_copies("before"); }
};

TEST_F(Clipboard, OffersTheTextWithTheHintAndClearsItAfterTwoMinutes) {
  cv_copy_secret("alpha bravo charlie");
  EXPECT_EQ(board_text(), "alpha bravo charlie");
  EXPECT_EQ(hint(), "secret");
  fake.advance(119);
  EXPECT_EQ(board_text(), "alpha bravo charlie");
  fake.advance(1);
  EXPECT_EQ(board_text(), "(empty)");
}

TEST_F(Clipboard, SomethingCopiedMeanwhileSurvives) {
  cv_copy_secret("words");
  fake.advance(30);
  user_copies("mine");
  // Now 150 seconds after the secret was copied: its clearing job runs, finds `held` at 0 and
  // leaves the clipboard alone.
  fake.advance(120);
  EXPECT_EQ(board_text(), "mine");
}

// Counted from the first copy, the jobs fall due at 120 and 180 seconds. At 120 the held number is
// the second copy's, so the first job does nothing.
TEST_F(Clipboard, TwoCopiesClearOnceTwoMinutesAfterTheSecond) {
  cv_copy_secret("first");
  fake.advance(60);
  cv_copy_secret("second");
  fake.advance(60);
  EXPECT_EQ(board_text(), "second") << "the first copy's clearing leaves the second alone";
  fake.advance(59);
  EXPECT_EQ(board_text(), "second");
  fake.advance(1);
  EXPECT_EQ(board_text(), "(empty)");
}

}  // namespace
