#include "core/base/export.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/leftover.h"
#include "core/testing/support.h"

namespace fs = std::filesystem;
using testing_support::LangScope;
using testing_support::read_file;
using testing_support::TempDir;

namespace {

const std::string kName = "Corvane export 2024-05-01";

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

std::vector<export_::File> sample() {
  return {{"2024-05-01.md", "- [ ] tea\n"}, {"corvane.json", "{\n  \"days\": []\n}"}};
}

TEST(ExportFolder, WritesFilesAndNumbersLaterExports) {
  TempDir dir;
  LangScope lang(l10n::Lang::English);
  std::vector<std::string> made;
  for (int i = 0; i < 3; ++i) {
    auto r = export_::write_folder(dir.path(), kName, sample());
    ASSERT_TRUE(r) << r.error().text();
    made.push_back(r->filename().string());
    EXPECT_EQ(r->parent_path(), dir.path());
    EXPECT_EQ(entries(*r), (std::set<std::string>{"2024-05-01.md", "corvane.json"}));
    EXPECT_EQ(read_file(*r / "2024-05-01.md"), "- [ ] tea\n");
    EXPECT_EQ(read_file(*r / "corvane.json"), "{\n  \"days\": []\n}");
  }
  EXPECT_EQ(made, (std::vector<std::string>{kName, kName + " 2", kName + " 3"}));
  // Nothing hidden is left beside the exports.
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{kName, kName + " 2", kName + " 3"}));
}

TEST(ExportFolder, NeverTouchesWhatIsAlreadyThere) {
  TempDir dir;
  fs::create_directory(dir / kName);
  testing_support::write_file(dir / kName / "mine.txt", "keep");
  testing_support::write_file(dir / (kName + " 2"), "a file, not a folder");
  fs::create_symlink(dir / "nowhere", dir / (kName + " 3"));  // dangling: still taken

  auto r = export_::write_folder(dir.path(), kName, sample());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->filename(), kName + " 4");
  EXPECT_EQ(entries(dir / kName), (std::set<std::string>{"mine.txt"}));
  EXPECT_EQ(read_file(dir / (kName + " 2")), "a file, not a folder");
  EXPECT_TRUE(fs::is_symlink(dir / (kName + " 3")));
}

TEST(ExportFolder, EmptyListMakesEmptyFolderAndLaterFileOfSameNameWins) {
  TempDir dir;
  auto empty = export_::write_folder(dir.path(), "empty", {});
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_TRUE(fs::is_directory(*empty));
  EXPECT_TRUE(entries(*empty).empty());

  auto twice = export_::write_folder(dir.path(), "twice", {{"a.md", "first"}, {"a.md", "second"}});
  ASSERT_TRUE(twice);
  EXPECT_EQ(entries(*twice), (std::set<std::string>{"a.md"}));
  EXPECT_EQ(read_file(*twice / "a.md"), "second");
}

TEST(ExportFolder, RefusesBadFileNamesBeforeWritingAnything) {
  LangScope lang(l10n::Lang::Polish);  // this sentence is never translated
  const std::vector<std::string> bad = {".hidden", ".", "..", "a/b", "/abs", "a\\b", "",
                                        std::string("nul\0x", 5)};
  for (const auto& name : bad) {
    TempDir dir;
    auto r = export_::write_folder(dir.path(), kName, {{"ok.md", "x"}, {name, "y"}});
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().text(), "\"" + name + "\" is not a file name.");
    EXPECT_TRUE(entries(dir.path()).empty()) << name;
  }
}

TEST(ExportFolder, RefusesFolderNamesThatLeaveTheChosenFolder) {
  LangScope lang(l10n::Lang::English);
  const std::vector<std::string> bad = {"", ".", "..", "../out", "a/b", "/tmp/x",
                                        std::string("a\0b", 3)};
  for (const auto& name : bad) {
    TempDir dir;
    fs::create_directory(dir / "chosen");
    auto r = export_::write_folder(dir / "chosen", name, sample());
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().text(), "\"" + name + "\" is not a folder name.");
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"chosen"})) << name;
    EXPECT_TRUE(entries(dir / "chosen").empty()) << name;
  }
  // A dot inside a name is an ordinary name.
  TempDir dir;
  auto r = export_::write_folder(dir.path(), "v1.2 ..", sample());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->filename(), "v1.2 ..");
}

TEST(ExportFolder, MissingChosenFolder) {
  LangScope lang(l10n::Lang::English);
  TempDir dir;
  testing_support::write_file(dir / "plain", "x");
  for (const fs::path& parent : {dir / "gone", dir / "plain", dir / "gone" / "deeper"}) {
    auto r = export_::write_folder(parent, kName, sample());
    ASSERT_FALSE(r) << parent;
    EXPECT_EQ(r.error().text(), "That folder is not there any more. Nothing was exported.");
  }
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"plain"}));
}

TEST(ExportFolder, FailureWhileWritingLeavesNothingBehind) {
  LangScope lang(l10n::Lang::English);
  TempDir dir;
  const std::string too_long(300, 'x');
  auto r = export_::write_folder(dir.path(), kName, {{"a.md", "x"}, {too_long + ".md", "y"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "The export could not be written (File name too long). Nothing was exported.");
  EXPECT_TRUE(entries(dir.path()).empty());
}

// A child that waits until it is let go; its process runs meanwhile.
class Child {
 public:
  Child() {
    EXPECT_EQ(::pipe(pipe_), 0);
    pid_ = fork();
    if (pid_ == 0) {
      ::close(pipe_[1]);
      char c;
      while (::read(pipe_[0], &c, 1) < 0) {
      }
      _exit(0);
    }
    ::close(pipe_[0]);
  }
  ~Child() { end(); }
  pid_t pid() const { return pid_; }
  // Lets it go and waits until it has exited and been waited for: its id
  // is then free.
  void end() {
    if (pid_ <= 0) return;
    ::close(pipe_[1]);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  int pipe_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// The mark with the line that begins with `key` given another value.
std::string with_line(std::string mark, const std::string& key, const std::string& value) {
  const auto at = mark.find(key);
  EXPECT_NE(at, std::string::npos) << mark;
  if (at == std::string::npos) return mark;
  const auto end = mark.find('\n', at);
  return mark.replace(at, end - at, key + value);
}

// What killed exports left in the chosen folder is swept before the next
// export: hidden folders of the writer's pattern that its mark proves a
// leftover of this writer (this boot, this PID namespace, a process that
// no longer runs or is this one, not writing it) and that hold only export
// files. Nothing else goes: not a user's folder of the same shape, not
// another machine's or another namespace's export in progress.
TEST(ExportFolder, OnlyProvenLeftoversOfKilledExportsAreSwept) {
  const auto mine = leftover::owner();
  if (!mine) GTEST_SKIP() << "this system does not say who a process is";
  TempDir dir;
  Child running, killed;
  const std::string live = std::to_string(running.pid()), dead = std::to_string(killed.pid());
  const auto live_mark = leftover::owner_of(running.pid());
  const auto dead_mark = leftover::owner_of(killed.pid());
  ASSERT_TRUE(live_mark && dead_mark);
  killed.end();
  const std::string me = std::to_string(::getpid());
  const auto proof = leftover::proof();
  ASSERT_TRUE(proof);
  const std::string digest = proof->substr(0, proof->find('-'));
  struct Case {
    std::string folder;
    std::optional<std::string> mark;
    std::vector<std::string> files;  // a name ending in "/" is a folder
    bool swept;
  };
  const std::vector<Case> cases = {
      {".Corvane export 2024-04-30." + dead + ".tmp", dead_mark, {"2024-04-30.md"}, true},
      // This process's id, left by a killed process that had it before.
      {"." + kName + "." + me + ".tmp", with_line(*mine, "started ", "1"), {"2024-05-01.md"}, true},
      {".empty." + dead + ".tmp", dead_mark, {}, true},
      // Its id is another process's now.
      {".reused." + live + ".tmp", with_line(*live_mark, "started ", "1"), {"a.md"}, true},
      {".cache." + dead + ".tmp", dead_mark, {"x/"}, false},
      {".keep." + dead + ".tmp", dead_mark, {".hidden"}, false},
      {".running." + live + ".tmp", live_mark, {"a.md"}, false},
      {"visible." + dead + ".tmp", dead_mark, {"a.md"}, false},
      {".no-pid.tmp", dead_mark, {"a.md"}, false},
      // A user's own folders of the same shape.
      {".thesis draft.4000000.tmp", std::nullopt, {"chapter1.txt"}, false},
      {".thesis draft." + dead + ".tmp", std::nullopt, {"chapter1.txt"}, false},
      // Another machine's export in progress on a shared folder, one of a
      // process in another PID namespace, a mark of another process.
      {".elsewhere." + dead + ".tmp", with_line(*dead_mark, "boot ", "00000000-0000-0000-0000-000000000000"),
       {"a.md"}, false},
      {".contained." + dead + ".tmp", with_line(*dead_mark, "pid-namespace ", "1:1"), {"a.md"}, false},
      {".misnamed.4000000.tmp", dead_mark, {"a.md"}, false},
      {".garbled." + dead + ".tmp", std::string("boot"), {"a.md"}, false},
      // Killed while its name was the proof, before or after its mark.
      {".proven." + digest + "-1." + me + ".tmp", std::nullopt, {"a.md"}, true},
      {".proven-marked." + digest + "-1." + me + ".tmp", with_line(*mine, "started ", "1"), {}, true},
      {".proven-elsewhere.0000000000000000-1." + dead + ".tmp", std::nullopt, {"a.md"}, false},
      {".proven-cache." + digest + "-1." + me + ".tmp", std::nullopt, {"x/"}, false},
  };
  for (const auto& c : cases) {
    fs::create_directory(dir / c.folder);
    if (c.mark) testing_support::write_file(dir / c.folder / ".corvane-owner", *c.mark);
    for (const auto& f : c.files) {
      if (f.ends_with("/")) fs::create_directory(dir / c.folder / f);
      else testing_support::write_file(dir / c.folder / f, "x");
    }
  }
  auto r = export_::write_folder(dir.path(), kName, sample());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, dir / kName);
  const auto left = entries(dir.path());
  for (const auto& c : cases) EXPECT_EQ(left.count(c.folder), c.swept ? 0u : 1u) << c.folder;
  EXPECT_EQ(left.size(), 1 + std::count_if(cases.begin(), cases.end(), [](const Case& c) { return !c.swept; }));
  for (const auto& c : cases)
    if (!c.swept) {
      EXPECT_EQ(entries(dir / c.folder).size(), c.files.size() + (c.mark ? 1 : 0)) << c.folder;
    }
  // The writer's mark leaves with it: the export holds only its files.
  EXPECT_EQ(entries(*r), (std::set<std::string>{"2024-05-01.md", "corvane.json"}));
}

// The change on disk before which the child stops, and how many it made.
int g_stop_at = -1;
int g_steps = 0;

void stop_at_step() {
  if (g_steps++ == g_stop_at) ::raise(SIGKILL);
}

// An export killed before any one of its changes on disk, each in turn,
// leaves no folder under the final name and nothing the next export does
// not clear: its temporary folder proves its writer from the moment it is
// made until it takes its name.
TEST(ExportFolder, KilledAtEveryStepLeavesNothingTheNextExportKeeps) {
  if (!leftover::owner() || !leftover::proof()) GTEST_SKIP() << "this system does not say who a process is";
  LangScope lang(l10n::Lang::English);
  int k = 0;
  for (;; ++k) {
    TempDir dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_stop_at = k;
      export_::set_step_hook_for_testing(stop_at_step);
      auto made = export_::write_folder(dir.path(), kName, sample());
      ::_exit(made ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      // It ran out of changes before step k: the export is whole.
      ASSERT_EQ(WEXITSTATUS(status), 0) << "step " << k;
      EXPECT_EQ(entries(dir.path()), std::set<std::string>{kName});
      EXPECT_EQ(entries(dir / kName), (std::set<std::string>{"2024-05-01.md", "corvane.json"}));
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "step " << k;
    for (const auto& name : entries(dir.path())) EXPECT_TRUE(name.starts_with(".")) << "step " << k << ": " << name;
    auto next = export_::write_folder(dir.path(), kName, {{"a.md", "a"}});
    ASSERT_TRUE(next) << "step " << k << ": " << next.error().text();
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{kName}) << "step " << k;
    EXPECT_EQ(entries(*next), std::set<std::string>{"a.md"}) << "step " << k;
  }
  // The folder, its mark (made, written, closed), its two names, each
  // file (made, written), the mark's removal, the flush and the last name.
  EXPECT_GE(k, 13);
}

// A folder under the writer's own temporary name that is not provably its
// leftover stays, and the export is written beside it.
TEST(ExportFolder, ATemporaryNameTakenByAnotherFolderIsPassedOver) {
  TempDir dir;
  const std::string taken = "." + kName + "." + std::to_string(::getpid()) + ".tmp";
  fs::create_directory(dir / taken);
  testing_support::write_file(dir / taken / "notes.txt", "mine");
  auto r = export_::write_folder(dir.path(), kName, sample());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{kName, taken}));
  EXPECT_EQ(read_file(dir / taken / "notes.txt"), "mine");
  EXPECT_EQ(entries(*r), (std::set<std::string>{"2024-05-01.md", "corvane.json"}));
}

TEST(ExportFolder, AllNumberedNamesTaken) {
  LangScope lang(l10n::Lang::English);
  TempDir dir;
  fs::create_directory(dir / "x");
  for (int n = 2; n <= 999; ++n) fs::create_directory(dir / ("x " + std::to_string(n)));
  auto r = export_::write_folder(dir.path(), "x", sample());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "The export could not be written (too many exports in this folder). "
            "Nothing was exported.");
  EXPECT_EQ(entries(dir.path()).size(), 999u);  // no hidden folder left
}

TEST(ExportFolder, SentencesAreTranslated) {
  LangScope lang(l10n::Lang::German);
  TempDir dir;
  auto r = export_::write_folder(dir / "gone", kName, sample());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Diesen Ordner gibt es nicht mehr. Es wurde nichts exportiert.");
}

// An export written file by file as it is made: one file in pieces with
// whole files written between them, in sight only once finished.
TEST(ExportFolder, WrittenPieceByPiece) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;     // of "corvane.json"
    std::vector<std::string> between;    // whole day files, one after each piece
  };
  const Case cases[] = {
      {"no days", {"{\n  \"days\": []\n}"}, {}},
      {"one day", {"{\n  \"days\": [", "\n  ]\n}"}, {"2024-05-01.md"}},
      {"days between pieces", {"{", "\"a\"", ": 1", "}"}, {"2024-05-01.md", "2024-05-02.md", "2024-05-03.md"}},
  };
  LangScope lang(l10n::Lang::English);
  for (const auto& c : cases) {
    TempDir dir;
    auto folder = export_::Folder::open(dir.path(), kName);
    ASSERT_TRUE(folder) << c.name << ": " << folder.error().text();
    std::string whole;
    ASSERT_TRUE(folder->begin("corvane.json")) << c.name;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      ASSERT_TRUE(folder->append(c.pieces[i])) << c.name;
      whole += c.pieces[i];
      if (i < c.between.size()) {
        ASSERT_TRUE(folder->write(c.between[i], "- [ ] " + c.between[i] + "\n")) << c.name;
      }
    }
    ASSERT_TRUE(folder->end()) << c.name;
    // Nothing in sight but the hidden folder until the end.
    EXPECT_EQ(entries(dir.path()).count(kName), 0u) << c.name;
    auto made = folder->finish();
    ASSERT_TRUE(made) << c.name << ": " << made.error().text();
    EXPECT_EQ(*made, dir.path() / kName) << c.name;
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{kName}) << c.name;
    std::set<std::string> names(c.between.begin(), c.between.end());
    names.insert("corvane.json");
    EXPECT_EQ(entries(*made), names) << c.name;
    EXPECT_EQ(read_file(*made / "corvane.json"), whole) << c.name;
    for (const auto& day : c.between) EXPECT_EQ(read_file(*made / day), "- [ ] " + day + "\n") << c.name;
  }
}

TEST(ExportFolder, WriterDroppedUnfinishedLeavesNothing) {
  TempDir dir;
  LangScope lang(l10n::Lang::English);
  {
    auto folder = export_::Folder::open(dir.path(), kName);
    ASSERT_TRUE(folder);
    ASSERT_TRUE(folder->write("2024-05-01.md", "- [ ] tea\n"));
    ASSERT_TRUE(folder->begin("corvane.json"));
    ASSERT_TRUE(folder->append("{"));
    EXPECT_EQ(entries(dir.path()).size(), 1u);  // the hidden folder
  }
  EXPECT_TRUE(entries(dir.path()).empty());
  // A writer moved away from is done with nothing of its own.
  auto first = export_::Folder::open(dir.path(), kName);
  ASSERT_TRUE(first);
  export_::Folder moved = std::move(*first);
  ASSERT_TRUE(moved.write("a.md", "a"));
  auto made = moved.finish();
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(entries(*made), std::set<std::string>{"a.md"});
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{kName});
}

TEST(ExportFolder, WrittenPieceByPieceTakesTheNextFreeName) {
  TempDir dir;
  LangScope lang(l10n::Lang::English);
  fs::create_directory(dir / kName);
  auto folder = export_::Folder::open(dir.path(), kName);
  ASSERT_TRUE(folder);
  auto made = folder->finish();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->filename(), kName + " 2");
  auto bad = export_::Folder::open(dir.path(), "..");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "\"..\" is not a folder name.");
  auto gone = export_::Folder::open(dir / "missing", kName);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "That folder is not there any more. Nothing was exported.");
}

// Many files, as an export of years makes, come out the same whether
// they are written one after another or side by side: every file with its
// own bytes, a later file of a name taken twice winning, and a failure in
// the middle reported as the first failing file's, with nothing left.
TEST(ExportFolder, ManyFilesAsWrittenOneAfterAnother) {
  LangScope lang(l10n::Lang::English);
  std::vector<export_::File> many;
  for (int i = 0; i < 1500; ++i) {
    std::string name = "day ";
    name += std::to_string(i);
    name += ".md";
    many.push_back({name, std::string(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26))});
  }
  many.push_back({"corvane.json", std::string(3 << 20, '{')});
  struct Case {
    const char* name;
    std::vector<export_::File> files;
    const char* error;  // none when it is written
  };
  std::vector<export_::File> twice = many;
  twice.push_back({"day 7.md", "the later one"});
  std::vector<export_::File> broken = many;
  broken[700].name = std::string(300, 'x') + ".md";
  broken[1200].name = std::string(400, 'y') + ".md";
  const Case cases[] = {
      {"distinct names", many, nullptr},
      {"a name taken twice", twice, nullptr},
      {"names too long in the middle", broken,
       "The export could not be written (File name too long). Nothing was exported."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto r = export_::write_folder(dir.path(), kName, c.files);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
      EXPECT_TRUE(entries(dir.path()).empty());
      continue;
    }
    ASSERT_TRUE(r) << r.error().text();
    std::map<std::string, std::string> wanted;
    for (const auto& f : c.files) wanted[f.name] = f.bytes;
    std::size_t found = 0;
    for (const auto& e : fs::directory_iterator(*r)) {
      const std::string name = e.path().filename().string();
      ASSERT_TRUE(wanted.count(name)) << name;
      EXPECT_EQ(read_file(e.path()), wanted[name]) << name;
      ++found;
    }
    EXPECT_EQ(found, wanted.size());
  }
}

}  // namespace
