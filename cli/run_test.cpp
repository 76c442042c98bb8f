// The whole program as a process: exit statuses, standard error, a closed
// pipe and arguments that are not UTF-8; and the process runner itself.
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "core/testing/process.h"
#include "core/testing/support.h"

namespace {

using testing_support::Command;
using testing_support::Finished;

std::string program() {
  const char* bin = std::getenv("CORVANE_BIN");
  return bin ? bin : "corvane";
}

class Run : public ::testing::Test {
 protected:
  using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;
  Finished corvane(std::vector<std::string> args, bool close_output = false, const Env& env = {}) {
    Command command;
    command.argv = {program()};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.env = {{"CORVANE_DB", (dir_ / "corvane.sqlite").string()},
                   {"HOME", (dir_ / "home").string()},
                   {"TZ", "UTC"}};
    command.env.insert(command.env.end(), env.begin(), env.end());
    command.close_output = close_output;
    return testing_support::run(command);
  }
  testing_support::TempDir dir_;
};

TEST_F(Run, AClosedPipeEndsQuietly) {
  for (int i = 0; i < 5; ++i) {
    Finished done = corvane({"help"}, true);
    EXPECT_EQ(done.status, 0);
    EXPECT_EQ(done.err, "");
  }
}

TEST_F(Run, AnArgumentThatIsNotUtf8IsRefused) {
  Finished done = corvane({"search", "caf\xe9"});
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(done.err, "An argument is not valid UTF-8 text.\n");
}

// A file named in UTF-8 on a terminal in EUC-JP: its name cannot be read
// in the locale's set, yet it names the file, so a path takes the bytes as
// typed; as a task's text the same bytes are refused.
TEST_F(Run, APathTheLocaleCannotSpellIsPassedOnAsTyped) {
  Env plain = {{"CORVANE_LANG", std::nullopt}, {"LANGUAGE", std::nullopt}, {"LC_ALL", std::nullopt},
               {"LC_CTYPE", std::nullopt},     {"LC_MESSAGES", std::nullopt}};
  Env euc = plain;
  euc.push_back({"LANG", "ja_JP.EUC-JP"});
  ASSERT_EQ(corvane({"add", "--literal", "Call Anna"}).status, 0);
  Finished saved = corvane({"backup"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  const std::string prefix = "Backed up to ";
  ASSERT_EQ(saved.out.rfind(prefix, 0), 0u) << saved.out;
  const std::string made = saved.out.substr(prefix.size(), saved.out.size() - prefix.size() - 1);
  const std::string name = "\xe3\x83\x90\xe3\x83\x83\xe3\x82\xaf.sqlite";  // "バック" in UTF-8
  const std::filesystem::path file = dir_ / name;
  std::filesystem::copy_file(made, file);
  ASSERT_EQ(corvane({"remove", "1"}).status, 0);

  Finished restored = corvane({"restore-backup", file.string()}, false, euc);
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_NE(corvane({"list"}).out.find("Call Anna"), std::string::npos);

  const std::filesystem::path folder = dir_ / ("\xe3\x83\x95\xe3\x82\xa9");  // "フォ"
  std::filesystem::create_directory(folder);
  Finished exported = corvane({"export", "--to", folder.string()}, false, euc);
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_FALSE(std::filesystem::is_empty(folder));

  for (const std::vector<std::string>& line : std::vector<std::vector<std::string>>{
           {"add", "--literal", name}, {"export", folder.string(), "--to", folder.string()}, {name}}) {
    SCOPED_TRACE(testing::PrintToString(line));
    Finished refused = corvane(line, false, euc);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "An argument is not valid EUC-JP text.\n");
  }
  EXPECT_EQ(corvane({"list"}).out.find("\xe3\x83\x90"), std::string::npos);
}

// Under the usual umask a run leaves the planner readable by its user
// alone, and one run takes an older release's open modes away.
TEST_F(Run, ThePlannersFilesAreTheUsersAloneUnderUmask022) {
  struct Umask {
    mode_t old = ::umask(022);
    ~Umask() { ::umask(old); }
  } mask;
  auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  const std::filesystem::path data = dir_ / "data";
  const std::filesystem::path folder = data / "corvane";
  // The change signal goes to a folder of the test's own.
  const Env own = {{"CORVANE_DB", std::nullopt}, {"XDG_DATA_HOME", data.string()}, {"XDG_RUNTIME_DIR", dir_.path().string()}};
  ASSERT_EQ(corvane({"add", "--literal", "Call Anna"}, false, own).status, 0);
  EXPECT_EQ(mode(folder), 0700u);
  EXPECT_EQ(mode(folder / "corvane.sqlite"), 0600u);
  Finished saved = corvane({"backup"}, false, own);
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(mode(folder / "Backups"), 0700u);
  for (const auto& f : std::filesystem::directory_iterator(folder / "Backups")) EXPECT_EQ(mode(f.path()), 0600u);

  // As an older release left them.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((folder / "corvane.sqlite").c_str(), 0644), 0);
  Finished listed = corvane({"list"}, false, own);
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("Call Anna"), std::string::npos);
  EXPECT_EQ(mode(folder), 0700u);
  EXPECT_EQ(mode(folder / "corvane.sqlite"), 0600u);
}

TEST_F(Run, ErrorsAreOneLineAndStatusOne) {
  Finished done = corvane({"nope"});
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(done.err, "Unknown command \"nope\". Run: corvane help\n");
}

// Every file under `root` with its bytes: what a run may not change.
std::map<std::string, std::string> tree(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string bytes = "<folder>";
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream all;
      all << in.rdbuf();
      bytes = all.str();
    }
    files[std::filesystem::relative(entry.path(), root).string()] = bytes;
  }
  return files;
}

// Whether `word` stands in the text as a command: between spaces or bars.
bool shows(const std::string& text, const std::string& word) {
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const char before = at == 0 ? ' ' : text[at - 1];
    const char after = at + word.size() < text.size() ? text[at + word.size()] : ' ';
    if ((before == ' ' || before == '|') && (after == ' ' || after == '|')) return true;
  }
  return false;
}

// Each command word with --help or -h, alone or after other arguments,
// prints its usage and does nothing else: no timer stopped, no label, no
// backup, no server waiting for input, no AI app's file written.
TEST_F(Run, HelpAfterACommandPrintsItsUsageAndChangesNothing) {
  ASSERT_EQ(corvane({"add", "--literal", "Buy milk"}).status, 0);
  ASSERT_EQ(corvane({"start", "1"}).status, 0);
  std::filesystem::create_directories(dir_ / "home/.gemini");
  const std::string backup = (dir_ / "copy.sqlite").string();
  const auto before = tree(dir_.path());
  const char* words[] = {"add",     "list",      "show",    "done",     "reopen",     "move",
                         "remind",  "schedule",  "start",   "stop",     "tracking",   "tracked",
                         "mute",    "unmute",    "edit",    "describe", "link",       "remove",
                         "restore", "tag",       "untag",   "search",   "history",    "unfinished",
                         "progress", "fallen",   "focus",   "routines", "routine",    "labels",
                         "label",   "removed",   "export",  "sync",     "connect",    "disconnect",
                         "restore-backup", "backup", "mcp"};
  for (const char* word : words) {
    const std::vector<std::vector<std::string>> lines = {
        {word, "--help"}, {word, "gemini", "1", "--help"}, {word, backup, "-h", "today"}};
    for (const auto& line : lines) {
      SCOPED_TRACE(testing::PrintToString(line));
      Finished done = corvane(line);
      EXPECT_EQ(done.status, 0);
      EXPECT_EQ(done.err, "");
      EXPECT_TRUE(done.out.starts_with("  corvane ")) << done.out;
      EXPECT_TRUE(shows(done.out, word)) << done.out;
      EXPECT_EQ(tree(dir_.path()), before);
    }
  }
}

// After "--" the word is text again, where the command reads "--".
TEST_F(Run, HelpAfterDashDashIsText) {
  Finished done = corvane({"add", "--", "--help"});
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_NE(corvane({"list"}).out.find("--help"), std::string::npos);
}

// A terminal in a Latin-2 locale: letters typed there are read in its
// set, and what the tool says comes out in it; the export's JSON stays
// UTF-8. The same whether the locale is installed or only named.
TEST_F(Run, ALatin2LocaleIsReadAndWrittenInItsCharacterSet) {
  const std::string typed = "Za\xbf\xf3\xb3\xe6";  // "Zażółć" in ISO-8859-2
  Env plain = {{"CORVANE_LANG", std::nullopt}, {"LANGUAGE", std::nullopt}, {"LC_ALL", std::nullopt},
               {"LC_CTYPE", std::nullopt},     {"LC_MESSAGES", std::nullopt}};
  Env latin2 = plain;
  latin2.push_back({"LANG", "pl_PL.ISO-8859-2"});
  Env utf8 = plain;
  utf8.push_back({"LANG", "pl_PL.UTF-8"});

  Command make;
  const std::string locales = (dir_ / "locales").string();
  make.argv = {"/usr/bin/localedef", "-i", "pl_PL", "-f", "ISO-8859-2", locales + "/pl_PL.ISO-8859-2"};
  const bool installed = std::filesystem::exists(make.argv[0]) && testing_support::run(make).status == 0;
  std::vector<Env> kinds = {latin2};
  if (installed) {
    kinds.push_back(latin2);
    kinds.back().push_back({"LOCPATH", locales});
  }
  for (const Env& env : kinds) {
    SCOPED_TRACE(env.size() > latin2.size() ? "installed" : "only named");
    std::filesystem::remove(dir_ / "corvane.sqlite");
    Finished added = corvane({"add", "--literal", typed}, false, env);
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_NE(added.out.find("1. [ ] " + typed + "  "), std::string::npos) << added.out;
    EXPECT_NE(corvane({"list"}, false, utf8).out.find("1. [ ] Zażółć  "), std::string::npos);

    Finished refused = corvane({"show", "nope"}, false, env);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, ",,nope\" nie jest dat\xb1. U\xbfyj formatu RRRR-MM-DD.\n");
    EXPECT_EQ(corvane({"show", "nope"}, false, utf8).err, "„nope” nie jest datą. Użyj formatu RRRR-MM-DD.\n");

    EXPECT_NE(corvane({"export", "2000-01-01", "2999-12-31"}, false, env).out.find("\"Zażółć\""), std::string::npos);
  }
}

// The set is the one the locale that decides character types names:
// LC_ALL before LC_CTYPE before LANG, its name compared as locale names
// are (case, "-" and "_" aside; an "@" part left out), a UTF-8 or C
// locale leaving the text as it is.
TEST_F(Run, TheCharacterSetIsTheDecidingLocales) {
  const std::string latin2 = ",,nope\" nie jest dat\xb1. U\xbfyj formatu RRRR-MM-DD.\n";
  const std::string utf8 = "„nope” nie jest datą. Użyj formatu RRRR-MM-DD.\n";
  struct Case {
    std::optional<std::string> all, ctype, lang;
    const std::string* said;
  };
  const Case cases[] = {
      {"pl_PL.ISO-8859-2", std::nullopt, "pl_PL.UTF-8", &latin2},
      {std::nullopt, "pl_PL.ISO-8859-2", "C.UTF-8", &latin2},
      {std::nullopt, std::nullopt, "pl_PL.iso88592", &latin2},
      {"C.UTF-8", "pl_PL.ISO-8859-2", "pl_PL.ISO-8859-2", &utf8},
      {std::nullopt, "pl_PL.utf8@euro", "pl_PL.ISO-8859-2", &utf8},
      {"", "", "pl_PL.Utf-8", &utf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.all.value_or("-") + " " + c.ctype.value_or("-") + " " + c.lang.value_or("-"));
    const Env env = {{"CORVANE_LANG", "pl"}, {"LANGUAGE", std::nullopt}, {"LC_MESSAGES", std::nullopt},
                     {"LC_ALL", c.all},      {"LC_CTYPE", c.ctype},      {"LANG", c.lang}};
    const Finished refused = corvane({"show", "nope"}, false, env);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, *c.said);
  }
}

TEST(Process, ArgvEnvironmentAndInputReachTheProgram) {
  Command command;
  command.argv = {"/bin/sh", "-c", "read line; echo \"$line $GREETING\"; echo oops >&2; exit 3"};
  command.env = {{"GREETING", "world"}};
  command.input = "hello\n";
  Finished done = testing_support::run(command);
  EXPECT_EQ(done.out, "hello world\n");
  EXPECT_EQ(done.err, "oops\n");
  EXPECT_EQ(done.status, 3);
  EXPECT_FALSE(done.signalled);
}

TEST(Process, UnsetVariablesAndSignals) {
  testing_support::EnvScope home("CORVANE_PROBE", "set");
  Command command;
  command.argv = {"/bin/sh", "-c", "echo \"[${CORVANE_PROBE-unset}]\"; kill -TERM $$"};
  command.env = {{"CORVANE_PROBE", std::nullopt}};
  Finished done = testing_support::run(command);
  EXPECT_EQ(done.out, "[unset]\n");
  EXPECT_TRUE(done.signalled);
  EXPECT_EQ(done.status, 128 + SIGTERM);
}

TEST(Process, AProgramThatCannotStart) {
  Command command;
  command.argv = {"/nonexistent/program"};
  Finished done = testing_support::run(command);
  EXPECT_EQ(done.status, 127);
  EXPECT_NE(done.err.find("/nonexistent/program"), std::string::npos);
}

TEST(Process, LargeInputAndOutputDoNotDeadlock) {
  Command command;
  command.argv = {"/bin/cat"};
  command.input = std::string(1 << 20, 'x');
  Finished done = testing_support::run(command);
  EXPECT_EQ(done.out.size(), std::size_t{1} << 20);
  EXPECT_EQ(done.status, 0);
}

}  // namespace
