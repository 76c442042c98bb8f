#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/base/export.h"
#include "core/rules/routine.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/routines.h"
#include "core/store/store.h"
#include "core/testing/days.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace fs = std::filesystem;

namespace {

using testing_support::put_day;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

fs::path golden_dir() {
  const char* dir = std::getenv("CORVANE_SOURCE_DIR");
  const fs::path root = dir && *dir ? fs::path(dir) : fs::path(__FILE__).parent_path().parent_path().parent_path();
  return root / "core" / "store" / "testdata" / "export";
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

class Export : public testing_support::StoreTest {
 protected:
  Export() : StoreTest("Europe/Warsaw", 0) {}
  void now(const char* day, const char* hhmm) { clock_.set(*store::resolve_time(hhmm, day) * 1000); }

  // Three days: Polish and German text with labels, a subtask, tracked
  // time; a blank day that holds a removed task; a day of plain notes.
  void fill() {
    now("2026-01-05", "09:00");
    ASSERT_TRUE(put_day(s(), "2026-01-05",
                        "# Poniedziałek\n\n- [ ] Zadzwoń do Zoë #dom\n  - [x] Kupić kwiaty\n- [ ] Bericht schreiben\n"));
    ASSERT_TRUE(s().start_tracking("2026-01-05", 2, "Bericht schreiben"));
    now("2026-01-05", "09:45");
    ASSERT_TRUE(s().stop_tracking());
    now("2026-01-06", "08:00");
    ASSERT_TRUE(put_day(s(), "2026-01-06", "- [ ] Gone \"soon\"\n"));
    ASSERT_TRUE(s().db().run("UPDATE task SET muted = 1 WHERE date = '2026-01-06'"));
    ASSERT_TRUE(s().remove_task("2026-01-06", 0, "Gone \"soon\""));
    now("2026-01-07", "10:00");
    ASSERT_TRUE(put_day(s(), "2026-01-07", "Notizen: Straße, „Anführung“\n"));
    ASSERT_TRUE(s().db().run("INSERT INTO focus(text, started, ends, given_up) VALUES('Late', ?1, ?2, NULL)",
                             *store::resolve_time("23:30", "2026-01-07"), *store::resolve_time("23:55", "2026-01-07")));
    ASSERT_TRUE(s().db().run("INSERT INTO focus(text, started, ends, given_up) VALUES('Next', ?1, ?2, ?2)",
                             *store::resolve_time("00:10", "2026-01-08"), *store::resolve_time("00:20", "2026-01-08")));
    // Routines go into the export whatever their dates; these start after
    // the range, so they hand nothing out into it.
    routine("water the plants", R"({"unit":"week","weekdays":[1],"start":"2026-01-12"})", "07:30", 15);
    const auto stretch = routine("Stretch", R"({"unit":"day","every":2,"start":"2026-01-20"})", std::nullopt, 30);
    ASSERT_TRUE(s().pause_routine(stretch, true));
  }

  std::int64_t routine(const char* text, const char* rule, std::optional<std::string> remind, std::int64_t minutes) {
    auto r = routine::Rule::parse(rule);
    EXPECT_TRUE(r);
    auto id = s().save_routine(std::nullopt, text, *r, remind, minutes);
    EXPECT_TRUE(id) << id.error().text();
    return id ? *id : 0;
  }
};

TEST_F(Export, FolderMatchesTheGoldenOne) {
  fill();
  auto files = s().export_files("2026-01-05", "2026-01-07");
  ASSERT_TRUE(files) << files.error().text();
  TempDir out;
  auto made = export_::write_folder(out.path(), "Corvane export 2026-01-07", *files);
  ASSERT_TRUE(made) << made.error().text();
  const fs::path golden = golden_dir();
  if (std::getenv("CORVANE_WRITE_GOLDEN")) {
    fs::remove_all(golden);
    fs::create_directories(golden);
    for (const auto& f : *files) write_file(golden / f.name, f.bytes);
  }
  EXPECT_EQ(names_in(*made), names_in(golden));
  EXPECT_EQ(names_in(*made), (std::set<std::string>{"2026-01-05.md", "2026-01-07.md", "corvane.json"}));
  for (const auto& name : names_in(golden)) EXPECT_EQ(read_file(*made / name), read_file(golden / name)) << name;

  // Again into the same folder: the next free name.
  auto second = export_::write_folder(out.path(), "Corvane export 2026-01-07", *files);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->filename(), "Corvane export 2026-01-07 2");
}

TEST_F(Export, RangesAndRefusals) {
  fill();
  auto backwards = s().export_("2026-01-07", "2026-01-05");
  ASSERT_FALSE(backwards);
  EXPECT_EQ(backwards.error().text(), "The first day must not be after the last.");
  EXPECT_FALSE(s().export_("2026-01-5", "2026-01-07"));
  // Only a focus session there: nothing to export.
  auto none = s().export_files("2026-01-08", "2026-01-09");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "There is nothing to export on those days.");
  auto bare = s().export_("2026-01-08", "2026-01-09");
  ASSERT_TRUE(bare);
  EXPECT_EQ((*bare)["days"], nlohmann::json::array());
  auto blank = s().export_files("2026-01-06", "2026-01-06");
  ASSERT_TRUE(blank);
  ASSERT_EQ(blank->size(), 1u);  // the removed task, but no Markdown file
  auto span = s().export_span();
  ASSERT_TRUE(span);
  EXPECT_EQ((*span)["from"], "2026-01-05");
  EXPECT_EQ((*span)["to"], "2026-01-07");
}

TEST_F(Export, EveryRoutineIsListedWhateverItsDates) {
  fill();
  auto all = s().export_all("2026-01-05", "2026-01-05");
  ASSERT_TRUE(all) << all.error().text();
  const auto& routines = (*all)["routines"];
  ASSERT_TRUE(routines.is_array());
  ASSERT_EQ(routines.size(), 2u);
  // In the routine list's order: by text, letter case aside.
  EXPECT_EQ(routines[0]["text"], "Stretch");
  EXPECT_EQ(routines[0]["paused"], true);
  EXPECT_EQ(routines[0]["remind"], nullptr);
  EXPECT_EQ(routines[0]["rule"]["every"], 2);
  EXPECT_EQ(routines[1]["text"], "water the plants");
  EXPECT_EQ(routines[1]["remind"], "07:30");
  EXPECT_EQ(routines[1]["minutes"], 15);
  EXPECT_EQ(routines[1]["rule"]["weekdays"], nlohmann::json::array({1}));
  EXPECT_EQ(routines[1]["next"], "2026-01-12");
  auto listed = s().routines();
  ASSERT_TRUE(listed);
  EXPECT_EQ(routines, nlohmann::json(*listed));
}

// Kills the process at the fortieth change an export makes on disk, among
// its files.
void stop_among_the_files() {
  static std::atomic<int> steps{0};
  if (++steps == 40) raise(SIGKILL);
}

// A child process killed while it writes leaves no folder under the final
// name; the next export takes that name and clears what the child left.
TEST_F(Export, KilledExportLeavesNoFolderUnderTheFinalName) {
  std::vector<export_::File> files;
  for (int i = 0; i < 400; ++i) {
    // Appended, not "f" + ...: g++ 12 at -O3 sees an impossible length in
    // the inlined concatenation and warns.
    std::string name = "f";
    name += std::to_string(i);
    name += ".md";
    files.push_back({name, std::string(200'000, 'x')});
  }
  TempDir out;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Stopped once its hidden folder holds files: at a change on disk of
    // its own, not at a moment a watcher happens to catch.
    export_::set_step_hook_for_testing(stop_among_the_files);
    auto made = export_::write_folder(out.path(), "Corvane export", files);
    _exit(made ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_FALSE(fs::exists(out.path() / "Corvane export"));
  auto next = export_::write_folder(out.path(), "Corvane export", {{"a.md", "a"}});
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(names_in(out.path()), std::set<std::string>{"Corvane export"});
}

}  // namespace
