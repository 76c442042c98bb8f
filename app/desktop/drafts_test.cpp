/*
 * Exercises the draft journal against real files in temporary folders and a real store, from file
 * naming and durable writing through the save at exit to the restore at start-up and the live
 * file. Most cases plant draft files by hand or let the journal write them, then compare the
 * folder's listing, the files' bytes and the stored day bodies with what is expected. The
 * live-file cases also involve the journal's own thread, so they either call keep() directly or
 * poll with a bound. One case swaps the global rename hook and has to put it back before other
 * cases run.
 */
#include "app/desktop/drafts.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/desktop/drafts_testing.h"
#include "core/store/day.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {

namespace fs = std::filesystem;
using app::Pending;
using testing_support::TempDir;
using testing_support::TempStore;

// A missing file and an empty one both read as "", so a test that cares about the difference
// checks existence separately.
std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Replaces what the file held. The stream closes on return, so the bytes are there for the next
// call to read; a failed write is not reported.
void write(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

// Sorted because a directory iterator promises no order, and callers compare the whole list at
// once.
std::vector<std::string> files(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Matches the infix anywhere in the name, so leftover ".part" and ".taking" files and drafts of
// other databases are counted too. An empty result therefore means that no trace of a draft is
// left.
std::vector<std::string> drafts_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& name : files(folder)) {
    if (name.find(".draft-") != std::string::npos) out.push_back(name);
  }
  return out;
}

// A failed read gives "<error>", which keeps it apart from a day whose body is empty.
std::string body_of(store::Store& s, const char* date) {
  auto d = s.day(date);
  return d ? d->body : "<error>";
}

TEST(DraftNames, SortInTheOrderOfWritingAndCarryTheProcess) {
  // Padding to 13 digits makes name order equal time order: unpadded, "5" would sort after
  // "1700000000123".
  EXPECT_EQ(app::draft_path("/data/corvane.sqlite", 1'700'000'000'123, 42),
            fs::path("/data/corvane.sqlite.draft-1700000000123-42.json"));
  EXPECT_EQ(app::draft_path("/data/corvane.sqlite", 5, 7), fs::path("/data/corvane.sqlite.draft-0000000000005-7.json"));
  // A time before the epoch is clamped to zero, since a minus sign would break the fixed-width
  // digits.
  EXPECT_EQ(app::draft_path("/data/corvane.sqlite", -3, 7), fs::path("/data/corvane.sqlite.draft-0000000000000-7.json"));
  EXPECT_EQ(app::draft_path("corvane.sqlite", 1, 2), fs::path("./corvane.sqlite.draft-0000000000001-2.json"));
  // The byte 0xff is not valid UTF-8 and comes out as U+FFFD, the three bytes ef bf bd.
  EXPECT_EQ(app::draft_prefix("/x/a\xff.sqlite"), "a\xef\xbf\xbd.sqlite.draft-");
  EXPECT_EQ(app::draft_text(Pending{"2026-03-04", 3, "- [ ] \"a\"\n"}),
            R"({"body":"- [ ] \"a\"\n","date":"2026-03-04","rev":3})");
}

TEST(DraftFiles, AreWrittenNewNeverOverAnotherAndLeaveNoPartBehind) {
  TempDir dir;
  const fs::path target = dir / "a.draft-1-1.json";
  // The result is an error text, so an empty optional means the write succeeded.
  ASSERT_FALSE(app::write_new_file(target, "one"));
  EXPECT_EQ(read(target), "one");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto again = app::write_new_file(target, "two");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, l10n::system_error(EEXIST));
  EXPECT_EQ(read(target), "one");
  EXPECT_EQ(files(dir.path()), std::vector<std::string>{"a.draft-1-1.json"});
  // A .part already there (an earlier crash) is neither used nor removed.
  write(dir / "b.draft-1-1.part", "old");
  // The ".part" name comes from swapping the target's ".json" ending, so the planted file occupies
  // exactly the name this write needs, and the write fails before any target appears.
  EXPECT_TRUE(app::write_new_file(dir / "b.draft-1-1.json", "new"));
  EXPECT_EQ(read(dir / "b.draft-1-1.part"), "old");
  EXPECT_FALSE(fs::exists(dir / "b.draft-1-1.json"));
}

TEST(WriteDraft, SavesOrKeepsTheEditInOneFile) {
  TempStore ts;
  auto again = ts.open_again();
  ASSERT_TRUE(again);
  // The journal saves through this second handle while the checks read through ts.store(), so a
  // body seen there has reached the shared database.
  app::Db db(std::move(*again));
  const fs::path folder = ts.path().parent_path();

  testing::internal::CaptureStderr();
  EXPECT_TRUE(app::write_draft(ts.path(), Pending{"2026-03-04", 0, "- [ ] saved\n"}, db));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(body_of(ts.store(), "2026-03-04"), "- [ ] saved\n");
  EXPECT_TRUE(drafts_in(folder).empty());

  // A save the store refuses: the edit goes to one 0600 file beside it.
  testing::internal::CaptureStderr();
  // February 30 is no date, which makes the save fail without touching the disk or its
  // permissions.
  EXPECT_TRUE(app::write_draft(ts.path(), Pending{"2026-02-30", 4, "- [ ] kept \"x\"\n"}, db));
  const std::string err = testing::internal::GetCapturedStderr();
  auto kept = drafts_in(folder);
  ASSERT_EQ(kept.size(), 1u);
  const fs::path file = folder / kept[0];
  EXPECT_EQ(read(file), R"({"body":"- [ ] kept \"x\"\n","date":"2026-02-30","rev":4})");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // rfind with position 0 can match at the start alone, so this is a prefix test.
  EXPECT_EQ(err.rfind("last edit not saved (", 0), 0u) << err;
  EXPECT_NE(err.find("), kept in " + file.string() + "\n"), std::string::npos) << err;
}

TEST(RestoreDrafts, PutsBackWhatItCanOldestFirstAndTellsTheRest) {
  TempStore ts;
  const fs::path folder = ts.path().parent_path();
  const std::string prefix = (folder / app::draft_prefix(ts.path())).string();
  write(prefix + "0000000000001-9.json", R"({"body":"- [ ] first\n","date":"2026-03-04","rev":0})");
  // Follows on from the first draft: that one carries rev 0 and this one rev 1, so both fit when
  // they are put back in name order.
  write(prefix + "0000000000002-9.json", R"({"body":"- [ ] second\n","date":"2026-03-04","rev":1})");
  // Cut off after 19 characters, so the parser fails at column 20, the position the expected
  // notice names.
  write(prefix + "0000000000003-9.json", R"({"body":"x","date":)");
  // A rev of 3.0 is refused although its value is whole, and so is the string "3" below: the
  // number has to be a JSON integer.
  write(prefix + "0000000000004-9.json", R"({"body":"x","date":"2026-03-05","rev":3.0})");
  write(prefix + "0000000000005-9.json", R"({"body":"x","date":"2026-03-05","rev":"3"})");
  write(prefix + "0000000000006-9.json", R"(["body"])");
  write(prefix + "0000000000007-9.json", R"({"body":"x","date":"2026-02-30","rev":0})");
  // The ending of a draft that was moved aside but not finished with; it has to be picked up
  // again, or that edit would be lost.
  write(prefix + "0000000000008-9.json.taking", R"({"body":"- [ ] aside\n","date":"2026-03-06","rev":0})");
  write(prefix + "0000000000009-9.part", R"({"body":"part","date":"2026-03-07","rev":0})");
  write(folder / "other.sqlite.draft-0000000000001-9.json", R"({"body":"other","date":"2026-03-08","rev":0})");

  auto notices = app::restore_drafts(ts.path(), ts.store());
  EXPECT_EQ(body_of(ts.store(), "2026-03-04"), "- [ ] second\n");
  EXPECT_EQ(body_of(ts.store(), "2026-03-06"), "- [ ] aside\n");
  EXPECT_EQ(body_of(ts.store(), "2026-03-07"), "");
  EXPECT_EQ(body_of(ts.store(), "2026-03-08"), "");
  // Fatal on a mismatch, because the loop below indexes told by the position of each notice.
  ASSERT_EQ(notices.size(), 5u);
  const std::string start = "An edit from last time could not be put back: ";
  const struct {
    const char* file;
    const char* why;  // a part of the reason
  } told[] = {
      {"0000000000003-9.json", "parse error at line 1, column 20"},
      {"0000000000004-9.json", "it is not readable"},
      {"0000000000005-9.json", "it is not readable"},
      {"0000000000006-9.json", "it is not readable"},
      {"0000000000007-9.json", "2026-02-30"},
  };
  for (std::size_t i = 0; i < notices.size(); ++i) {
    EXPECT_EQ(notices[i].rfind(start, 0), 0u) << notices[i];
    EXPECT_NE(notices[i].find(told[i].why), std::string::npos) << notices[i];
    const std::string end = ". It is kept in " + prefix + told[i].file;
    // Taking the smaller size keeps substr in range: a notice shorter than the expected ending
    // fails the comparison instead of throwing.
    EXPECT_EQ(notices[i].substr(notices[i].size() - std::min(notices[i].size(), end.size())), end) << notices[i];
  }
  // What could not be put back stays where it was, for the next start;
  // the leftover .part and another database's draft are not touched.
  EXPECT_EQ(drafts_in(folder), (std::vector<std::string>{
                                   "corvane.sqlite.draft-0000000000003-9.json", "corvane.sqlite.draft-0000000000004-9.json",
                                   "corvane.sqlite.draft-0000000000005-9.json", "corvane.sqlite.draft-0000000000006-9.json",
                                   "corvane.sqlite.draft-0000000000007-9.json", "corvane.sqlite.draft-0000000000009-9.part",
                                   "other.sqlite.draft-0000000000001-9.json"}));
  // The next start tells the same again and saves nothing twice.
  EXPECT_EQ(app::restore_drafts(ts.path(), ts.store()), notices);
}

// Sets errno as the real call would, because the notice is built from that error's text.
int refuse_rename(const char*, const char*) {
  errno = EROFS;
  return -1;
}

TEST(RestoreDrafts, ADraftThatCannotBeMovedAsideIsNotSavedAgainAtEveryStart) {
  TempStore ts;
  const fs::path file = app::draft_path(ts.path(), 1, 9);
  write(file, R"({"body":"- [ ] typed\n","date":"2026-03-04","rev":0})");
  app::drafts_testing::rename_file = refuse_rename;
  auto notices = app::restore_drafts(ts.path(), ts.store());
  // Put back before the first assertion, since a fatal one returns from the test and would leave
  // the hook refusing for later cases.
  app::drafts_testing::rename_file = ::rename;
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "An edit from last time could not be put back: " + l10n::system_error(EROFS) +
                            ". It is kept in " + file.string());
  // The move aside comes before the save. Saving first would store the edit while its file stayed,
  // and the next start would save it again.
  EXPECT_EQ(body_of(ts.store(), "2026-03-04"), "");
  EXPECT_TRUE(fs::exists(file));
}

TEST(RestoreDrafts, FilesALiveProcessHoldsAreLeftAlone) {
  TempStore ts;
  const fs::path file = app::draft_path(ts.path(), 1, 9);
  write(file, R"({"body":"- [ ] live\n","date":"2026-03-04","rev":0})");
  // flock locks belong to the open file description, not the process, so this descriptor conflicts
  // with the one the restore opens and can stand in for another process. Closing it drops the
  // lock.
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  EXPECT_TRUE(app::restore_drafts(ts.path(), ts.store()).empty());
  EXPECT_EQ(body_of(ts.store(), "2026-03-04"), "");
  ::close(fd);
  EXPECT_TRUE(app::restore_drafts(ts.path(), ts.store()).empty());
  EXPECT_EQ(body_of(ts.store(), "2026-03-04"), "- [ ] live\n");
  EXPECT_FALSE(fs::exists(file));
}

TEST(RestoreDrafts, AFolderThatCannotBeListedGivesNoNotices) {
  TempStore ts;
  EXPECT_TRUE(app::restore_drafts(ts.dir() / "missing" / "corvane.sqlite", ts.store()).empty());
}

TEST(LiveDraft, FollowsThePendingEditUnderALockAndGoesWhenItClears) {
  TempDir dir;
  const fs::path database = dir / "corvane.sqlite";
  app::Draft draft;
  // Declared after the draft it refers to, so it is destroyed first and its thread has stopped
  // before the draft goes.
  app::LiveDraft live(database, draft);
  live.keep();
  EXPECT_FALSE(live.path());
  draft.set(Pending{"2026-03-04", 2, "- [ ] one\n"});
  live.keep();
  auto path = live.path();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->parent_path(), dir.path());
  EXPECT_EQ(read(*path), R"({"body":"- [ ] one\n","date":"2026-03-04","rev":2})");
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const int fd = ::open(path->c_str(), O_RDONLY);
  // A shared request is enough to collide with the exclusive lock, and LOCK_NB makes it fail at
  // once instead of hanging the test.
  EXPECT_NE(::flock(fd, LOCK_SH | LOCK_NB), 0) << "a live draft is held";
  ::close(fd);
  draft.set(Pending{"2026-03-04", 2, "- [ ] two\n"});
  live.keep();
  // The new contents take over the same name, so one edit session leaves one file however often it
  // changes.
  EXPECT_EQ(live.path(), path);
  EXPECT_EQ(read(*path), R"({"body":"- [ ] two\n","date":"2026-03-04","rev":2})");
  EXPECT_EQ(drafts_in(dir.path()).size(), 1u);
  draft.take();
  live.keep();
  EXPECT_FALSE(live.path());
  EXPECT_TRUE(drafts_in(dir.path()).empty());
}

TEST(LiveDraft, TheThreadWritesWithinASecondAndTheFileOutlivesTheProcessState) {
  TempDir dir;
  const fs::path database = dir / "corvane.sqlite";
  app::Draft draft;
  {
    app::LiveDraft live(database, draft);
    draft.set(Pending{"2026-03-04", 0, "- [ ] typed\n"});
    // Polls for up to 5 seconds (50 rounds of 100 ms), well past the one-second spacing of writes,
    // and stops as soon as the file exists.
    for (int i = 0; i < 50 && !live.path(); ++i) usleep(100'000);
    ASSERT_TRUE(live.path());
  }
  // Ended without discarding (a crash): the file stays and is not held.
  auto left = drafts_in(dir.path());
  ASSERT_EQ(left.size(), 1u);
  const int fd = ::open((dir / left[0]).c_str(), O_RDONLY);
  EXPECT_EQ(::flock(fd, LOCK_SH | LOCK_NB), 0);
  ::close(fd);
}

// The threads of this process asleep in the kernel with no time limit,
// as /proc tells their system calls.
int threads_asleep_without_limit() {
  int n = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "syscall");
    long call = -1;
    std::string args[6];
    // A thread that is running shows a word in place of a call number; the parse fails and the
    // thread is skipped.
    if (!(in >> call)) continue;
    for (auto& a : args) in >> a;
    // The fourth futex argument is the timeout pointer, in hexadecimal. Null means no limit, so a
    // thread that wakes on a timer to poll is not counted.
    if (call == SYS_futex && std::strtoul(args[3].c_str(), nullptr, 16) == 0) ++n;
  }
  return n;
}

// An app nobody types in never wakes for the journal: its thread sleeps
// until the edit changes, and a change still reaches the file.
TEST(LiveDraft, TheThreadSleepsUntilTheEditChanges) {
  TempDir dir;
  app::Draft draft;
  // Taken before the journal's thread exists, since other threads of the test process may already
  // be asleep this way; one more than this count is the sign looked for.
  const int before = threads_asleep_without_limit();
  app::LiveDraft live(dir / "corvane.sqlite", draft);
  bool asleep = false;
  for (int i = 0; i < 500 && !asleep; ++i) {
    asleep = threads_asleep_without_limit() > before;
    if (!asleep) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(asleep);
  draft.set(Pending{"2026-03-04", 0, "- [ ] typed\n"});
  for (int i = 0; i < 500 && !live.path(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(live.path());
}

}  // namespace
