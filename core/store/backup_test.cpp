/*
 * Checks backups on real files in temporary folders: their names, which ones pruning spares, what
 * a failed or killed run leaves behind, and the answers for a missing database or a blocked
 * folder. Most tests go through one fixture that keeps a store open, pins the clock and time zone,
 * and makes backups at chosen milliseconds, so each expected file name can be worked out in
 * advance. Results are judged mainly by listing the folder afterwards. The backup hook is
 * process-wide state, used here to break or kill a backup between its copy and its rename.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace fs = std::filesystem;
using testing_support::ClockScope;
using testing_support::EnvScope;
using testing_support::TempDir;
using testing_support::TzScope;

namespace {

// 2024-05-01 12:34:56.789 UTC.
constexpr std::int64_t kMs = 1714566896789;

// Hidden names are included, so a forgotten partial copy shows up in comparisons. The iterator
// throws if `dir` does not exist.
std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// The set hands names over in sorted order, and the time stamps have a fixed width, so the result
// runs from oldest to newest and front() is the oldest backup.
std::vector<std::string> backups(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& n : names(dir))
    if (n.starts_with("corvane-") && n.ends_with(".sqlite")) out.push_back(n);
  return out;
}

class Backups : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = testing_support::open_store(db_path_);
    ASSERT_TRUE(s) << s.error().text();
    store_.emplace(std::move(*s));
    ASSERT_TRUE(store_->set_setting("panda_name", "Bao"));
  }
  // The hook is a global that would otherwise still be set for the next test's backups.
  void TearDown() override { store::set_backup_hook(nullptr); }

  // Leaves the clock at `ms`, so a later direct write_backup uses the same time unless the clock
  // is moved. Two calls with the same `ms` and zone collide on the name and the second fails. A
  // failure is recorded without stopping the test, and an empty path comes back.
  fs::path make(std::int64_t ms, const std::optional<fs::path>& keep = {}) {
    clock_.set(ms);
    auto r = store::write_backup(db_path_, keep);
    EXPECT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r && *r);
    return r && *r ? **r : fs::path();
  }

  // Declaration order matters: the paths are built from `dir_`, and destruction in reverse order
  // closes the store before its folder goes.
  TempDir dir_;
  fs::path db_path_ = dir_ / "data" / "corvane.sqlite";
  fs::path folder_ = dir_ / "data" / "Backups";
  EnvScope env_{"CORVANE_DB", db_path_.string()};
  TzScope tz_{"UTC"};
  ClockScope clock_{kMs};
  std::optional<store::Store> store_;
};

TEST_F(Backups, NamedByLocalTimeAndACompleteCopy) {
  fs::path made = make(kMs);
  EXPECT_EQ(made, folder_ / "corvane-20240501-123456-789.sqlite");
  {
    // Warsaw is two hours ahead of UTC in May, so 12:34:56.790 UTC becomes 143456-790.
    TzScope warsaw("Europe/Warsaw");
    EXPECT_EQ(make(kMs + 1).filename(), "corvane-20240501-143456-790.sqlite");
  }
  // Nothing but the backups themselves is left in the folder.
  EXPECT_EQ(names(folder_).size(), 2u);
  // Opened only after the folder was counted, since opening a store may put log files beside the
  // copy.
  auto copy = testing_support::open_store(made);
  ASSERT_TRUE(copy) << copy.error().text();
  auto version = store::user_version(copy->db());
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, 15);
  auto name = copy->setting("panda_name");
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "Bao");
}

TEST_F(Backups, ElevenMadeTenKeptOtherFilesUntouched) {
  fs::create_directories(folder_);
  // Near misses for the name pattern: each lacks the prefix or the suffix. The last has a partial
  // copy's form, but process 1 is running and the file is fresh, so the sweep leaves it.
  const std::vector<std::string> others = {
      "notes.txt", "corvane-notes.txt", "corvane-1.sqlite-wal", "backup.sqlite",
      ".corvane-20240501-000000-000.sqlite.1.tmp"};  // a copy being written by a running process
  for (const auto& o : others) testing_support::write_file(folder_ / o, "x");

  std::vector<std::string> made;
  for (int i = 0; i < 11; ++i) made.push_back(make(kMs + i).filename().string());
  auto kept = backups(folder_);
  EXPECT_EQ(kept, std::vector<std::string>(made.begin() + 1, made.end()));
  for (const auto& o : others) EXPECT_TRUE(fs::exists(folder_ / o)) << o;

  make(kMs + 20);  // the twelfth: again the oldest goes
  kept = backups(folder_);
  ASSERT_EQ(kept.size(), 10u);
  EXPECT_EQ(kept.front(), made[2]);
}

TEST_F(Backups, ElevenInTheFolderAndOneMoreLeavesTen) {
  std::vector<std::string> made;
  for (int i = 0; i < 11; ++i) made.push_back(make(kMs + i).filename().string());
  // Put the oldest back as if an older run had left eleven.
  testing_support::write_file(folder_ / "corvane-20000101-000000-000.sqlite", "old");
  // Ten survive the loop, the old file makes eleven and this backup twelve. The surplus of two
  // takes the file from 2000 and made[1], leaving made[2] in front.
  make(kMs + 100);
  auto kept = backups(folder_);
  ASSERT_EQ(kept.size(), 10u);
  EXPECT_EQ(kept.front(), made[2]);
}

TEST_F(Backups, PruningSparesTheNewBackupAndKeep) {
  std::vector<fs::path> made;
  for (int i = 0; i < 10; ++i) made.push_back(make(kMs + 1000 + i));
  // A clock set back makes the new backup sort first; it still stays.
  fs::path early = make(kMs);
  EXPECT_TRUE(fs::exists(early));
  EXPECT_EQ(backups(folder_).size(), 11u);

  // `keep` is matched as the same file, not by its spelling.
  fs::path keep = folder_ / ".." / "Backups" / early.filename();
  // Twelve are found, so the two oldest are up for deletion: `early` is spared through `keep` and
  // made[0] goes. A spared file is not replaced by another candidate, which is why eleven remain.
  make(kMs + 5000, keep);
  EXPECT_TRUE(fs::exists(early));
  EXPECT_FALSE(fs::exists(made[0]));
  EXPECT_EQ(backups(folder_).size(), 11u);
}

// Ten backups already exist, so a pruning run after the failure would show as a changed listing.
TEST_F(Backups, FailedCopyLeavesNoPartialFileAndPrunesNothing) {
  for (int i = 0; i < 10; ++i) make(kMs + i);
  const auto before = names(folder_);

  store::set_backup_hook([](const fs::path& partial) -> store::Status {
    // Half a copy and SQLite's journal beside it on disk, then the failure
    // (a full disk, a crash).
    fs::resize_file(partial, 100);
    testing_support::write_file(partial.string() + "-journal", std::string(4096, 'j'));
    return store::Error::file(ENOSPC);
  });
  // A fresh time is needed: with a name already taken, write_backup would return a Database error
  // before reaching the hook.
  clock_.set(kMs + 50);
  auto r = store::write_backup(db_path_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), store::Error::Kind::File);
  EXPECT_EQ(names(folder_), before);
}

// A process id that is surely gone: a child that has exited and been
// waited for.
pid_t dead_pid() {
  const pid_t pid = fork();
  // _exit keeps the child from running the test program's exit handlers.
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

// What killed backups left is swept before the next backup: their partial
// copies and journals, when their process is gone, is this very process
// (its id reused) or the file is older than a day. Nothing else goes.
TEST_F(Backups, LeftoversOfKilledBackupsAreSwept) {
  fs::create_directories(folder_);
  const std::string dead = std::to_string(dead_pid());
  const std::string mine = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool old;
    bool swept;
  };
  // Each row gives the name, whether the file is aged past a day, and whether it should go.
  // Process 1 is running, so its file is swept only when old; corvane-notes.txt is old too but
  // stays, because age counts only for names of a partial copy's form.
  const std::vector<Case> cases = {
      {".corvane-20240101-000000-000.sqlite." + dead + ".tmp", false, true},
      {".corvane-20240101-000000-000.sqlite." + dead + ".tmp-journal", false, true},
      {".corvane-20240102-000000-000.sqlite." + dead + ".tmp-wal", false, true},
      {".corvane-20240103-000000-000.sqlite." + mine + ".tmp", false, true},
      {".corvane-20240104-000000-000.sqlite.1.tmp", true, true},
      {".corvane-20240105-000000-000.sqlite.1.tmp", false, false},  // its process runs
      {".other-20240101-000000-000.sqlite." + dead + ".tmp", false, false},
      {"corvane-notes.txt", true, false},
      {".corvane-20240106-000000-000.sqlite." + dead + ".tmp.bak", false, false},
  };
  for (const auto& c : cases) {
    testing_support::write_file(folder_ / c.name, "partial");
    if (c.old)
      fs::last_write_time(folder_ / c.name, fs::file_time_type::clock::now() - std::chrono::hours(49));
  }
  const fs::path made = make(kMs);
  const auto left = names(folder_);
  EXPECT_TRUE(left.count(made.filename().string()));
  for (const auto& c : cases) EXPECT_EQ(left.count(c.name), c.swept ? 0u : 1u) << c.name;
}

// A backup killed after its copy was written, before it took its name.
TEST_F(Backups, KilledBackupIsSweptByTheNext) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Status 9 proves the child died inside the hook; a backup that returned would end in status
    // 0. _exit runs no destructors, so the partial copy stays on disk.
    store::set_backup_hook([](const fs::path&) -> store::Status { _exit(9); });
    (void)store::write_backup(db_path_);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
  ASSERT_EQ(names(folder_).size(), 1u);  // the partial copy
  const fs::path made = make(kMs + 1);
  EXPECT_EQ(names(folder_), (std::set<std::string>{made.filename().string()}));
}

// The system's part of a failure speaks the user's language too.
TEST_F(Backups, AFolderThatCannotBeMadeIsSaidInTheUsersLanguage) {
  testing_support::write_file(folder_, "a file where the folder goes");
  auto r = store::write_backup(db_path_, std::nullopt);
  ASSERT_FALSE(r);
  const std::pair<l10n::Lang, const char*> cases[] = {
      {l10n::Lang::English, "File error: Not a directory"},
      {l10n::Lang::Polish, "B\u0142\u0105d pliku: w \u015Bcie\u017Cce jest plik tam, gdzie powinien by\u0107 folder"},
      {l10n::Lang::German, "Dateifehler: im Pfad liegt eine Datei, wo ein Ordner sein sollte"},
  };
  // One error object is rendered in three languages, so the text must be chosen when text() is
  // called, not when the error arises.
  for (const auto& [lang, text] : cases) {
    testing_support::LangScope scope(lang);
    EXPECT_EQ(r.error().text(), text);
  }
}

TEST_F(Backups, SameMillisecondTwiceFailsWithoutHarm) {
  fs::path first = make(kMs);
  const std::string body = testing_support::read_file(first);
  // The clock still stands at kMs, so this asks for the name just used.
  auto again = store::write_backup(db_path_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), store::Error::Kind::Database);
  EXPECT_EQ(testing_support::read_file(first), body);
  EXPECT_EQ(names(folder_), (std::set<std::string>{first.filename().string()}));
}

// A missing database is a success with no value, both for an explicit path and for the default
// one, and it is noticed before any folder is created.
TEST(BackupsWithoutDatabase, AnswerNothingAndMakeNoFolder) {
  TempDir dir;
  const fs::path missing = dir / "nowhere" / "corvane.sqlite";
  EnvScope env("CORVANE_DB", missing.string());
  for (int i = 0; i < 2; ++i) {
    auto r = i == 0 ? store::write_backup(missing) : store::backup();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, std::nullopt);
  }
  EXPECT_TRUE(names(dir.path()).empty());
}

TEST(BackupsWithoutDatabase, DefaultPathIsUsed) {
  TempDir dir;
  const fs::path path = dir / "corvane.sqlite";
  EnvScope env("CORVANE_DB", path.string());
  // Creates the database file; the temporary store is gone by the end of this statement, so the
  // backup runs with no store open.
  ASSERT_TRUE(testing_support::open_store(path));
  auto r = store::backup();
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->parent_path(), dir / "Backups");
}

}  // namespace
