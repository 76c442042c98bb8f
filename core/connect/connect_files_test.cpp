/*
 * Exercises the connect module against real files and processes: replacing a configuration file,
 * naming and pruning its backups, picking the path of the command-line tool, and registering that
 * tool with other programs. The tests that touch the disk build a small tree in a temporary
 * folder, call the module, then look at what is left there. Home and root folders are passed in
 * through `Dirs`, so lookups land inside that tree. Environment and time zone are process-wide, so
 * tests that depend on them set them through scope objects before the call.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "core/connect/connect.h"
#include "core/testing/support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::EnvScope;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Uses lstat, so a link is described by its own bits and not its target's. The mask drops the file
// type and keeps permissions plus setuid, setgid and sticky. `st` starts zeroed, so a missing path
// gives 0.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Directory order is unspecified, hence the sort. Hidden names are listed too, which is how a
// forgotten temporary file would show up; subfolders are not entered.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WriteSafely, ReplacesOrRefusesWithoutLeavingATemporaryFile) {
  TempDir tmp;
  fs::path f = tmp / "c.json";
  write_file(f, "app's version");
  // The third argument is the text the caller read earlier. It differs from what the file holds
  // now, so the write is refused and the other app's version survives.
  auto changed = connect::write_safely(f, "ours", std::string("what we read"));
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error(), "it changed while Corvane was editing it");
  EXPECT_EQ(read_file(f), "app's version");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"c.json"});

  ASSERT_TRUE(connect::write_safely(f, "ours", std::string("app's version")).ok());
  EXPECT_EQ(read_file(f), "ours");
  // With nullopt there is no earlier text to compare: the existing file is replaced here, and the
  // next call creates one that was absent.
  ASSERT_TRUE(connect::write_safely(f, "again", std::nullopt).ok());
  EXPECT_EQ(read_file(f), "again");
  ASSERT_TRUE(connect::write_safely(tmp / "new.json", "fresh", std::nullopt).ok());
  EXPECT_EQ(read_file(tmp / "new.json"), "fresh");
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"c.json", "new.json"}));

  // Parent folders are not created; the system's own message for the missing folder comes back as
  // the error.
  auto missing = connect::write_safely(tmp / "no/such/folder.json", "x", std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(WriteSafely, KeepsModeAndNeverFollowsAPlantedLink) {
  TempDir tmp;
  fs::path f = tmp / "c.json";
  write_file(f, "old");
  // A mode tighter than the usual default for new files, so a replacement that failed to copy it
  // would be noticed.
  chmod(f.c_str(), 0600);
  fs::path victim = tmp / "victim";
  write_file(victim, "precious");
  // write_safely runs in this process, so getpid gives the same number here. The spelling has to
  // match the module's temporary name, or the planted entries would stand in nobody's way and the
  // test would prove nothing.
  std::string tmp_name = ".c.json.corvane-tmp-" + std::to_string(getpid());
  fs::create_symlink(victim, tmp / tmp_name);
  // The first two candidate names are now taken, one by a link and one by a plain file. The write
  // must still succeed, leaving both entries and the link's target as they were.
  write_file(tmp / (tmp_name + "-2"), "stale");
  ASSERT_TRUE(connect::write_safely(f, "new", std::string("old")).ok());
  EXPECT_EQ(read_file(f), "new");
  EXPECT_EQ(mode_of(f), 0600u);
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(read_file(tmp / (tmp_name + "-2")), "stale");
  EXPECT_TRUE(fs::is_symlink(tmp / tmp_name));
}

TEST(BackUp, NamesByLocalTimeAndNeverOverwrites) {
  testing_support::TzScope tz("UTC");
  TempDir tmp;
  fs::path f = tmp / "settings.json";
  const std::time_t when = 1700000000;  // 2023-11-14 22:13:20 UTC
  const std::string base = "settings.json.corvane-backup-20231114-221320";
  // `f` itself is never created: the folder and base name come from its path, while content and
  // mode come from the arguments.
  auto first = connect::back_up(f, "one", 0640, when);
  auto second = connect::back_up(f, "two", 0640, when);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->filename(), base);
  EXPECT_EQ(second->filename(), base + "-2");
  // This link dangles, so a check that follows links would call the name free, and writing through
  // it would create `victim`. The name must count as taken, which moves the next backup to "-4".
  fs::create_symlink(tmp / "victim", tmp / (base + "-3"));
  auto fourth = connect::back_up(f, "four", 0600, when);
  ASSERT_TRUE(fourth.ok());
  EXPECT_EQ(fourth->filename(), base + "-4");
  EXPECT_FALSE(fs::exists(tmp / "victim"));
  EXPECT_EQ(read_file(*first), "one");
  EXPECT_EQ(read_file(*second), "two");
  EXPECT_EQ(mode_of(*first), 0640u);
  EXPECT_EQ(mode_of(*fourth), 0600u);
  {
    // Warsaw is one hour ahead of UTC in November, so the same instant reads 23:13:20. That makes
    // a new base name, and no number is needed.
    testing_support::TzScope warsaw("Europe/Warsaw");
    auto local = connect::back_up(f, "x", 0600, when);
    ASSERT_TRUE(local.ok());
    EXPECT_EQ(local->filename(), "settings.json.corvane-backup-20231114-231320");
  }
  EXPECT_FALSE(connect::back_up(tmp / "gone/settings.json", "x", 0600, when).ok());
}

// An executable script at `p`, its folders made.
void install(const fs::path& p) {
  fs::create_directories(p.parent_path());
  write_file(p, "#!/bin/sh\n");
  chmod(p.c_str(), 0755);
}

TEST(StableCli, PrefersAnInstalledTool) {
  TempDir tmp;
  fs::path root = tmp / "root", home = tmp / "home";
  // `root` takes the place of "/", so "usr/bin" and the like are looked up inside the temporary
  // tree and tools installed on the machine cannot affect the result.
  connect::Dirs dirs{home, root};
  fs::path build = tmp / "src/build/corvane";
  install(build);
  EXPECT_FALSE(connect::stable_cli(build, dirs).has_value());
  EXPECT_FALSE(connect::stable_cli(tmp / "nothing", dirs).has_value());

  // Tools are added from lowest to highest preference, so each new one must win: the home folder's
  // .local/bin, then usr/bin, then usr/local/bin. Reversing the order would hide a wrong ranking.
  install(home / ".local/bin/corvane");
  EXPECT_EQ(connect::stable_cli(build, dirs), home / ".local/bin/corvane");
  install(root / "usr/bin/corvane");
  EXPECT_EQ(connect::stable_cli(build, dirs), root / "usr/bin/corvane");
  install(root / "usr/local/bin/corvane");
  EXPECT_EQ(connect::stable_cli(build, dirs), root / "usr/local/bin/corvane");
  // Run from an install folder, the tool names itself, links resolved.
  EXPECT_EQ(connect::stable_cli(home / ".local/bin/corvane", dirs), fs::canonical(home / ".local/bin/corvane"));
  // The link lies outside the install folders but leads into one, so the location is judged after
  // resolving it. The expected path is made canonical because the temporary folder may itself be
  // reached through a link.
  fs::create_symlink(home / ".local/bin/corvane", tmp / "src/link");
  EXPECT_EQ(connect::stable_cli(tmp / "src/link", dirs), fs::canonical(home / ".local/bin/corvane"));
  // Another program in an install folder is not the tool.
  install(root / "usr/bin/other");
  // Being in usr/bin is not enough, as the file name must match too; the search then falls back to
  // the preferred installed tool.
  EXPECT_EQ(connect::stable_cli(root / "usr/bin/other", dirs), root / "usr/local/bin/corvane");
  // A folder named like the tool is not a regular file.
  fs::remove(root / "usr/local/bin/corvane");
  fs::create_directories(root / "usr/local/bin/corvane");
  EXPECT_EQ(connect::stable_cli(build, dirs), root / "usr/bin/corvane");
}

TEST(StableCli, FindsTheToolInAnInstalledAppBundle) {
  TempDir tmp;
  fs::path root = tmp / "root", home = tmp / "home";
  connect::Dirs dirs{home, root};
  const std::string inner = "Corvane.app/Contents/MacOS/corvane";
  fs::path downloaded = tmp / "Downloads" / inner;
  install(downloaded);
  EXPECT_FALSE(connect::stable_cli(downloaded, dirs).has_value());

  install(home / "Applications" / inner);
  EXPECT_EQ(connect::stable_cli(downloaded, dirs), home / "Applications" / inner);
  install(root / "Applications" / inner);
  EXPECT_EQ(connect::stable_cli(downloaded, dirs), root / "Applications" / inner);
  // For a tool run from a downloaded bundle, the bundle in Applications still comes before
  // usr/local/bin.
  install(root / "usr/local/bin/corvane");
  EXPECT_EQ(connect::stable_cli(downloaded, dirs), root / "Applications" / inner);

  // Run from a bundle in either Applications folder, the tool names itself.
  fs::path other = home / "Applications/Other.app/Contents/MacOS/corvane";
  // The bundle may have another name; its place under Applications and the inner path to the tool
  // are what count.
  install(other);
  EXPECT_EQ(connect::stable_cli(other, dirs), fs::canonical(other));
  fs::create_symlink(other, tmp / "link");
  EXPECT_EQ(connect::stable_cli(tmp / "link", dirs), fs::canonical(other));
  // Neither a folder that only starts like Applications nor a loose tool in
  // Applications counts as installed.
  fs::path near = root / "ApplicationsOld/Corvane.app/Contents/MacOS/corvane";
  // A plain text prefix test on "Applications" would wrongly accept this path, so whole path
  // components have to be compared.
  install(near);
  EXPECT_EQ(connect::stable_cli(near, dirs), root / "Applications" / inner);
  install(root / "Applications/corvane");
  EXPECT_EQ(connect::stable_cli(root / "Applications/corvane", dirs), root / "Applications" / inner);
  // A bundle whose tool is a folder is passed over.
  fs::remove(root / "Applications" / inner);
  fs::create_directories(root / "Applications" / inner);
  EXPECT_EQ(connect::stable_cli(downloaded, dirs), home / "Applications" / inner);
}

TEST(ToolCommand, ArgumentsForClaudeAndCodex) {
  using V = std::vector<std::string>;
  // The "--" ends the options of the program being called, so the tool's path and its "mcp"
  // argument are taken as the command to register. Only the claude form carries a scope.
  EXPECT_EQ(connect::tool_command("claude", "/x/corvane"),
            (V{"claude", "mcp", "add", "--scope", "user", "corvane", "--", "/x/corvane", "mcp"}));
  EXPECT_EQ(connect::tool_command("codex", "/x/corvane"),
            (V{"codex", "mcp", "add", "corvane", "--", "/x/corvane", "mcp"}));
  EXPECT_FALSE(connect::tool_command("gemini", "/x/corvane").has_value());
}

// The path reaches the program as one argument, whatever it holds: no shell
// ever reads it.
TEST(RunProgram, PassesArgumentsWithoutAShell) {
  TempDir tmp;
  fs::create_directories(tmp / "bin");
  fs::path log = tmp / "args.txt";
  // The fake program logs each argument on its own line, so a path split at its space would show
  // as extra lines.
  write_file(tmp / "bin/claude",
             "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() + "'; done\nexit 0\n");
  write_file(tmp / "bin/codex", "#!/bin/sh\nexit 3\n");
  chmod((tmp / "bin/claude").c_str(), 0755);
  chmod((tmp / "bin/codex").c_str(), 0755);
  // PATH holds just this folder, so the fake scripts are found instead of any real claude or
  // codex. The scripts get by with shell built-ins and an absolute interpreter path.
  EnvScope path("PATH", (tmp / "bin").string());
  // Were a shell to read this path, the semicolon, `$(...)` or backticks would run touch and leave
  // files in the current folder.
  const std::string odd = (tmp / "My Apps/corvane; touch pwned $(touch pwned2) `touch pwned3`").string();

  auto claude = connect::run_program(*connect::tool_command("claude", odd));
  ASSERT_TRUE(claude.ok()) << claude.error();
  EXPECT_EQ(*claude, 0);
  EXPECT_EQ(read_file(log), "mcp\nadd\n--scope\nuser\ncorvane\n--\n" + odd + "\nmcp\n");
  EXPECT_FALSE(fs::exists("pwned") || fs::exists("pwned2") || fs::exists("pwned3"));

  // A non-zero exit status is an ordinary result holding 3. An error is kept for a program that
  // could not be started, or an empty argument list.
  auto codex = connect::run_program(*connect::tool_command("codex", odd));
  ASSERT_TRUE(codex.ok());
  EXPECT_EQ(*codex, 3);

  auto missing = connect::run_program({"no-such-program-here", "x"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
  EXPECT_FALSE(connect::run_program({}).ok());
}

TEST(PruneBackups, KeepsTheGivenCopyAndEveryOtherFile) {
  TempDir tmp;
  fs::path f = tmp / "mcp.json";
  write_file(f, "{}");
  const char* ours[] = {"mcp.json.corvane-backup-20240101-120000", "mcp.json.corvane-backup-20240101-120000-2",
                        "mcp.json.corvane-backup-20240101-120000-17"};
  // Near misses: no timestamp, a short time, a dash without a number, a non-numeric suffix, an
  // extra extension, and another file's backup. Each must survive.
  const char* theirs[] = {"mcp.json.corvane-backup-notes",         "mcp.json.corvane-backup-20240101-1200",
                          "mcp.json.corvane-backup-20240101-120000-", "mcp.json.corvane-backup-20240101-120000-x",
                          "mcp.json.corvane-backup-20240101-120000.bak", "other.json.corvane-backup-20240101-120000"};
  for (const char* name : ours) write_file(tmp / name, name);
  for (const char* name : theirs) write_file(tmp / name, name);
  // The folder and the link below have well-formed backup names but are not regular files, so
  // pruning leaves them.
  fs::create_directory(tmp / "mcp.json.corvane-backup-20240101-130000");
  fs::create_symlink(tmp / "mcp.json", tmp / "mcp.json.corvane-backup-20240101-140000");
  // The kept copy is the middle one, neither first nor highest numbered, so it survives because
  // its path was given and not through its rank.
  const fs::path keep = tmp / "mcp.json.corvane-backup-20240101-120000-2";
  connect::prune_backups(f, keep);
  std::vector<std::string> left(std::begin(theirs), std::end(theirs));
  left.push_back("mcp.json");
  left.push_back("mcp.json.corvane-backup-20240101-120000-2");
  left.push_back("mcp.json.corvane-backup-20240101-130000");
  left.push_back("mcp.json.corvane-backup-20240101-140000");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(names_in(tmp.path()), left);
  EXPECT_EQ(read_file(f), "{}");
}

TEST(Dirs, CopilotHomeMovesCopilotsFolder) {
  connect::Dirs dirs{"/home/u"};
  EXPECT_EQ(connect::client("vscode")->path(dirs), fs::path("/home/u/.copilot/mcp-config.json"));
  EXPECT_EQ(dirs.locate(".copilot"), fs::path("/home/u/.copilot"));
  dirs.copilot_home = "/elsewhere/copilot";
  EXPECT_EQ(connect::client("vscode")->path(dirs), fs::path("/elsewhere/copilot/mcp-config.json"));
  EXPECT_EQ(dirs.locate(".copilot"), fs::path("/elsewhere/copilot"));
  // The override replaces a whole first component equal to ".copilot"; a longer name that merely
  // begins with it stays under home.
  EXPECT_EQ(dirs.locate(".copilotx/a"), fs::path("/home/u/.copilotx/a"));
  {
    EnvScope set{"COPILOT_HOME", "/from/env"};
    EnvScope home{"HOME", "/home/u"};
    EXPECT_EQ(connect::Dirs::from_env()->copilot(), fs::path("/from/env"));
  }
  {
    // A relative COPILOT_HOME is ignored, and the folder falls back to the one under HOME.
    EnvScope relative{"COPILOT_HOME", "relative/place"};
    EnvScope home{"HOME", "/home/u"};
    EXPECT_EQ(connect::Dirs::from_env()->copilot(), fs::path("/home/u/.copilot"));
  }
}

TEST(ClaudeLists, ReadsClaudeCodesUserServers) {
  TempDir tmp;
  connect::Dirs dirs{tmp.path()};
  const fs::path cli = "/usr/local/bin/corvane";
  // `Same` needs the exact command and the argument list ["mcp"]; a missing "type" or an added
  // empty "env" does not matter. Any other value under the name gives `Other`, even a bare string,
  // while unreadable text counts as `No`.
  const struct {
    std::string text;
    connect::Listed listed;
  } cases[] = {
      {R"({"mcpServers":{"corvane":{"type":"stdio","command":"/usr/local/bin/corvane","args":["mcp"],"env":{}}}})",
       connect::Listed::Same},
      {R"({"mcpServers":{"corvane":{"command":"/usr/local/bin/corvane","args":["mcp"]}}})", connect::Listed::Same},
      {R"({"mcpServers":{"corvane":{"type":"stdio","command":"/old/corvane","args":["mcp"]}}})",
       connect::Listed::Other},
      {R"({"mcpServers":{"corvane":{"type":"stdio","command":"/usr/local/bin/corvane","args":[]}}})",
       connect::Listed::Other},
      {R"({"mcpServers":{"corvane":{"type":"http","url":"http://x"}}})", connect::Listed::Other},
      {R"({"mcpServers":{"corvane":"nonsense"}})", connect::Listed::Other},
      {R"({"mcpServers":{"other":{}}})", connect::Listed::No},
      // A server of one project only is not the user's.
      {R"({"projects":{"/p":{"mcpServers":{"corvane":{}}}}})", connect::Listed::No},
      {"not json", connect::Listed::No},
      {"[]", connect::Listed::No},
  };
  EXPECT_EQ(connect::claude_lists(dirs, cli), connect::Listed::No);  // no file
  for (const auto& c : cases) {
    write_file(tmp / ".claude.json", c.text);
    EXPECT_EQ(connect::claude_lists(dirs, cli), c.listed) << c.text;
  }
  dirs.claude_config = tmp / "config";
  EXPECT_EQ(connect::claude_lists(dirs, cli), connect::Listed::No);
  fs::create_directories(dirs.claude_config);
  // The file in the home folder still holds "[]" from the last case, so `Same` below can only come
  // from the configured folder.
  write_file(dirs.claude_config / ".claude.json", cases[0].text);
  EXPECT_EQ(connect::claude_lists(dirs, cli), connect::Listed::Same);
  // Scope and name must agree with the ones tool_command uses to add the entry, or the removal
  // would aim at a different one.
  EXPECT_EQ(connect::claude_remove_command(),
            (std::vector<std::string>{"claude", "mcp", "remove", "--scope", "user", "corvane"}));
}

}  // namespace
