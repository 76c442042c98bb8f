#include "shim/folder.h"

#include <glib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "core/testing/support.h"
#include "shim/cv.h"
#include "shim/hop.h"

namespace {

// Calls cv_choose_folder on a worker, as the export command does, while
// this (the main) thread runs the loop the chooser needs.
std::optional<std::string> choose_from_worker() {
  std::optional<std::string> chosen;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    if (char* path = cv_choose_folder()) {
      chosen = path;
      std::free(path);
    }
    done = true;
    // The main thread may be blocked inside an iteration with nothing left to dispatch; without
    // this wakeup it might never see that done is set.
    g_main_context_wakeup(nullptr);
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  worker.join();
  return chosen;
}

TEST(Folder, TheChosenPathComesBackByteForByte) {
  testing_support::LangScope english(l10n::Lang::English);
  const std::string not_utf8 = "/tmp/Exp\xf3rt \xff\xfe folder";
  std::vector<shim::folder::Panel> shown;
  bool on_main = false;
  const struct {
    std::optional<std::string> answer;
  } cases[] = {{not_utf8}, {"/home/ann/Dokumenty/Eksport 2026"}, {std::nullopt}};
  for (const auto& c : cases) {
    shim::folder::set_dialog([&](const shim::folder::Panel& panel) {
      shown.push_back(panel);
      on_main = shim::on_main_thread();
      return c.answer;
    });
    EXPECT_EQ(choose_from_worker(), c.answer);
    EXPECT_TRUE(on_main);
  }
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].title, "Choose where the export goes. Corvane makes a new folder there.");
  EXPECT_EQ(shown[0].accept, "Export");
  testing_support::LangScope polish(l10n::Lang::Polish);
  EXPECT_EQ(shim::folder::panel().accept, "Eksportuj");
  // The dialog holds references to this test's locals, so it must be removed before they go out of
  // scope.
  shim::folder::set_dialog({});
}

}  // namespace
