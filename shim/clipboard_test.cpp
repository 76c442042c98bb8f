// Runs under a display of its own (scripts/with-display); the clock of the
// clearing is the test's.
#include "shim/clipboard.h"

#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "shim/cv.h"

namespace {

// A clock the test moves by hand.
struct FakeClock {
  unsigned now = 0;
  std::vector<std::pair<unsigned, std::function<void()>>> due;
  void advance(unsigned seconds) {
    now += seconds;
    for (auto& [at, then] : due) {
      if (then && at <= now) {
        auto run = std::move(then);
        then = nullptr;
        run();
      }
    }
  }
};

FakeClock fake;

std::string board_text() {
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  std::string out = text ? text : "(empty)";
  g_free(text);
  return out;
}

std::string hint() {
  GtkSelectionData* data = gtk_clipboard_wait_for_contents(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                                                           gdk_atom_intern("x-kde-passwordManagerHint", FALSE));
  if (!data) return "(none)";
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
  std::string out(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  gtk_selection_data_free(data);
  return out;
}

void user_copies(const char* text) { gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text, -1); }

class Clipboard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gtk_init(nullptr, nullptr);
    shim::clipboard::set_schedule([](unsigned seconds, std::function<void()> then) {
      fake.due.emplace_back(fake.now + seconds, std::move(then));
    });
  }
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
  fake.advance(120);
  EXPECT_EQ(board_text(), "mine");
}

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
