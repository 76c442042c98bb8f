// `corvane connect` and `corvane disconnect` through the built program, on
// a temporary home folder where the tool is installed in ~/.local/bin and
// the other apps' command-line tools are small scripts.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/connect/connect.h"
#include "core/testing/process.h"
#include "core/testing/support.h"

namespace {
namespace connect_app_test {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace testing_support;

// The test run names the program in CORVANE_BIN; without it the plain name is used, which the
// fixture's fs::absolute reads from the current folder.
std::string program() {
  const char* bin = std::getenv("CORVANE_BIN");
  return bin ? bin : "corvane";
}

// Googletest builds this anew for each test, so every test has its own home, tools folder and
// link, and nothing one test connects is seen by the next.
class Connect : public ::testing::Test {
 protected:
  Connect() {
    fs::create_directories(home() / ".local/bin");
    fs::create_directories(tools());
    // The target is made absolute because a relative link would be read from ~/.local/bin and not
    // from the folder the tests run in.
    fs::create_symlink(fs::absolute(program()), installed());
  }

  fs::path home() const { return dir_ / "home"; }
  fs::path tools() const { return dir_ / "tools"; }
  fs::path installed() const { return home() / ".local/bin/corvane"; }

  // Starts the tool through its installed link, so that stable_path finds it. A variable with no
  // value is taken out of the environment, which is how `with_home` = false leads to "HOME is not
  // set.".
  Finished run(std::vector<std::string> args, bool with_home = true,
               std::vector<std::pair<std::string, std::optional<std::string>>> more_env = {}) {
    args.insert(args.begin(), installed().string());
    Command c;
    c.argv = args;
    // Fixes what the result could depend on in the tester's own environment: the folders of the
    // apps, the language and the locale. The tools folder stands first in PATH so that the scripts
    // are found before real programs, and the system folders follow because the scripts need sh
    // and grep. LANG is "C", for which locale_charset gives none and the output stays unconverted.
    c.env = {{"HOME", with_home ? std::optional<std::string>(home().string()) : std::nullopt},
             {"COPILOT_HOME", std::nullopt},
             {"CLAUDE_CONFIG_DIR", std::nullopt},
             {"PATH", tools().string() + ":/usr/bin:/bin"},
             {"XDG_CONFIG_HOME", std::nullopt},
             {"XDG_DATA_HOME", std::nullopt},
             {"XDG_DATA_DIRS", (dir_ / "no-data").string()},
             {"CORVANE_LANG", std::nullopt},
             {"LANGUAGE", std::nullopt},
             {"LC_ALL", std::nullopt},
             {"LC_MESSAGES", std::nullopt},
             {"LANG", "C"}};
    // Added last, so that a variable given by a test replaces the one above:
    // CopilotFollowsCopilotHome sets COPILOT_HOME, which the list takes out.
    c.env.insert(c.env.end(), more_env.begin(), more_env.end());
    return testing_support::run(c);
  }

  // A stand-in for another app's tool: writes its arguments, one a line,
  // to `<name>.args` and exits with `status`.
  void fake_tool(const std::string& name, int status) {
    fs::path script = tools() / name;
    // The ">" begins the file again on each call, so it shows the last call only. The greeting on
    // standard output lets a test see that the tool's own words reach the user.
    write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                           (tools() / (name + ".args")).string() + "\"\necho \"" + name + " says hello\"\nexit " +
                           std::to_string(status) + "\n");
    ::chmod(script.c_str(), 0755);
  }

  // A stand-in for Claude Code's tool that keeps its user list as the real
  // one does, in ".claude.json" (in CLAUDE_CONFIG_DIR or home), and refuses
  // to add a name it has. Each call is logged to `claude.log`, one a line.
  void fake_claude() {
    fs::path script = tools() / "claude";
    // The arguments arrive as "mcp add --scope user corvane -- PATH mcp", so $2 is the action, $7
    // the program's path and $8 its argument. A change in the order of connect::tool_command has
    // to be followed here. The log is appended to, unlike the file of fake_tool, because the tests
    // check the sequence of calls.
    write_file(script, R"(#!/bin/sh
log=")" + (tools() / "claude.log").string() + R"("
echo "$*" >> "$log"
file="${CLAUDE_CONFIG_DIR:-$HOME}/.claude.json"
case "$2" in
  add)
    if [ -f "$file" ] && grep -q '"corvane"' "$file"; then
      echo "MCP server corvane already exists in user config" >&2
      exit 1
    fi
    printf '{"numStartups": 3, "mcpServers": {"corvane": {"type": "stdio", "command": "%s", "args": ["%s"], "env": {}}}}
' "$7" "$8" > "$file"
    echo "Added stdio MCP server corvane to user config" ;;
  remove)
    printf '{"numStartups": 3, "mcpServers": {}}
' > "$file"
    echo "Removed MCP server corvane from user config" ;;
esac
)");
    ::chmod(script.c_str(), 0755);
  }

  TempDir dir_;
};

// What one app's configuration is expected to look like. It is written out here and not taken from
// connect::clients(), so that a changed path or key in the connect module makes a test fail.
struct App {
  const char* id;
  const char* name;
  const char* marker;  // a folder that shows the app is installed
  const char* file;
  const char* servers;
  json entry_extra;  // members beside "command" and "args"
};

// Paths are relative to the home folder; the ones under .config hold because run() takes
// XDG_CONFIG_HOME out.
const App kApps[] = {
    {"claude-desktop", "Claude Desktop", ".config/Claude", ".config/Claude/claude_desktop_config.json", "mcpServers",
     json::object()},
    {"cursor", "Cursor", ".cursor", ".cursor/mcp.json", "mcpServers", {{"type", "stdio"}}},
    {"vscode", "VS Code (GitHub Copilot)", ".copilot", ".copilot/mcp-config.json", "mcpServers",
     {{"type", "stdio"}, {"tools", {"*"}}}},
    {"zed", "Zed", ".config/zed", ".config/zed/settings.json", "context_servers", json::object()},
    {"gemini", "Gemini CLI", ".gemini", ".gemini/settings.json", "mcpServers", json::object()},
};

// Uses the module's own reader because the files may hold "//" comments, which a plain JSON parse
// refuses. On a failure the test is marked failed and goes on with a null value.
json read_json(const fs::path& file) {
  auto parsed = connect::read_config(read_file(file));
  EXPECT_TRUE(parsed.ok()) << file;
  return parsed.ok() ? *parsed : json();
}

TEST_F(Connect, EachAppIsConnectedAndDisconnectedAndItsOtherEntriesSurvive) {
  for (const App& app : kApps) {
    SCOPED_TRACE(app.id);
    // The folder alone makes the app count as installed; without it `connect` refuses.
    fs::create_directories(home() / app.marker);
    fs::path file = home() / app.file;
    // Holds a comment, a setting and another server, so that an edit which writes the whole file
    // anew, and loses the comment or the layout, is noticed.
    std::string before = std::string("{\n  // the user's own note\n  \"theme\": \"dark\",\n  \"") + app.servers +
                         "\": {\n    \"other\": {\"command\": \"other-server\", \"args\": []}\n  }\n}\n";
    write_file(file, before);

    Finished connected = run({"connect", app.id});
    EXPECT_EQ(connected.status, 0) << connected.err;
    // rfind with position 0 asks whether the text begins so. The rest of the backup's name differs
    // from run to run, so only the beginning and, below, the end of the line are compared.
    EXPECT_EQ(connected.out.rfind(std::string(app.name) + " is connected. Changed " + file.string() +
                                      "; the old one is " + file.string() + ".corvane-backup-",
                                  0),
              0u)
        << connected.out;
    EXPECT_TRUE(connected.out.ends_with(". Restart " + std::string(app.name) + ".\n")) << connected.out;
    json after = read_json(file);
    // The whole entry is compared, so a member too many fails as well as one that is missing.
    json entry = app.entry_extra;
    entry["command"] = installed().string();
    entry["args"] = {"mcp"};
    EXPECT_EQ(after[app.servers]["corvane"], entry);
    EXPECT_EQ(after[app.servers]["other"]["command"], "other-server");
    EXPECT_EQ(after["theme"], "dark");
    EXPECT_NE(read_file(file).find("// the user's own note"), std::string::npos);

    Finished again = run({"connect", app.id});
    EXPECT_EQ(again.out, std::string(app.name) + " is connected already. Nothing changed.\n");

    Finished disconnected = run({"disconnect", app.id});
    EXPECT_EQ(disconnected.status, 0) << disconnected.err;
    EXPECT_EQ(disconnected.out.rfind(std::string(app.name) + " is disconnected. Changed ", 0), 0u);
    // Byte for byte: taking the entry out must also undo the commas and white space that putting
    // it in has changed.
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(run({"disconnect", app.id}).out, std::string(app.name) + " is disconnected already. Nothing changed.\n");
  }
}

TEST_F(Connect, ANewFileIsMadeForAnInstalledApp) {
  // Only the folder exists, no mcp.json. There is nothing to back up, so the report says "Made"
  // and names no old file.
  fs::create_directories(home() / ".cursor");
  Finished made = run({"connect", "cursor"});
  fs::path file = home() / ".cursor/mcp.json";
  EXPECT_EQ(made.out, "Cursor is connected. Made " + file.string() + ". Restart Cursor.\n");
  EXPECT_EQ(read_json(file)["mcpServers"]["corvane"]["command"], installed().string());
}

TEST_F(Connect, AnAppThatIsNotInstalledIsRefused) {
  Finished refused = run({"connect", "zed"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "Zed is not installed on this computer.\n");
  // A refusal must leave nothing behind: a folder made here would let the app pass for installed
  // the next time.
  EXPECT_FALSE(fs::exists(home() / ".config/zed"));
}

TEST_F(Connect, ListShowsEachAppsState) {
  // The three states come from these lines: .gemini exists but has no entry, .cursor gets one from
  // the `connect` below, and the other apps have no folder at all.
  fs::create_directories(home() / ".gemini");
  fs::create_directories(home() / ".cursor");
  ASSERT_EQ(run({"connect", "cursor"}).status, 0);
  Finished list = run({"connect", "--list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out,
            "claude-desktop  Claude Desktop            not installed\n"
            "cursor          Cursor                    connected\n"
            "vscode          VS Code (GitHub Copilot)  not installed\n"
            "zed             Zed                       not installed\n"
            "gemini          Gemini CLI                not connected\n"
            "claude          Claude Code               corvane connect claude\n"
            "codex           Codex                     corvane connect codex\n");
  // Even the list needs the home folder, as dirs_from_env runs before the word is looked at.
  Finished no_home = run({"connect", "--list"}, false);
  EXPECT_EQ(no_home.status, 1);
  EXPECT_EQ(no_home.err, "HOME is not set.\n");
}

TEST_F(Connect, ClaudeCodeAndCodexRegisterThroughTheirOwnTools) {
  // This script keeps no .claude.json, so no entry is found and `connect` goes straight to the add
  // command, with no removal before it.
  fake_tool("claude", 0);
  Finished claude = run({"connect", "claude"});
  EXPECT_EQ(claude.status, 0) << claude.err;
  EXPECT_EQ(claude.out, "claude says hello\n");
  EXPECT_EQ(read_file(tools() / "claude.args"),
            "mcp\nadd\n--scope\nuser\ncorvane\n--\n" + installed().string() + "\nmcp\n");

  // The tool's status 3 is not passed on: the run ends with 1 and a sentence of its own. Codex
  // gets no "--scope user", which only the Claude Code command has.
  fake_tool("codex", 3);
  Finished codex = run({"connect", "codex"});
  EXPECT_EQ(codex.status, 1);
  EXPECT_EQ(read_file(tools() / "codex.args"), "mcp\nadd\ncorvane\n--\n" + installed().string() + "\nmcp\n");
  EXPECT_EQ(codex.err, "codex did not accept the server; its message is above.\n");

  fs::remove(tools() / "codex");
  Finished missing = run({"connect", "codex"});
  EXPECT_EQ(missing.status, 1);
  // The system's own text for a program that is not found, which run_program gives instead of an
  // exit status.
  EXPECT_EQ(missing.err, "Could not run codex: No such file or directory\n");

  // The script for claude is still there, but it is not started: its greeting would show in the
  // output.
  Finished out = run({"disconnect", "claude"});
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(out.err, "Run: claude mcp remove corvane\n");
}

TEST_F(Connect, UsageLines) {
  const std::string usage =
      "Use: corvane connect claude-desktop|cursor|vscode|zed|gemini|claude|codex, or corvane connect --list";
  // Asking without a word is a request for help, so it goes to standard output with status 0.
  Finished bare = run({"connect"});
  EXPECT_EQ(bare.status, 0);
  EXPECT_EQ(bare.out, usage + "\n\nOther MCP apps: add a stdio server with this command:\n  " + installed().string() +
                          " mcp\n");
  // Ids are compared with their case, so "Cursor" is unknown and gets the usage line as an error.
  Finished capital = run({"connect", "Cursor"});
  EXPECT_EQ(capital.status, 1);
  EXPECT_EQ(capital.err, usage + "\n");
  const std::string disconnect_usage =
      "Use: corvane disconnect claude-desktop|cursor|vscode|zed|gemini|claude|codex, or corvane disconnect --list\n";
  EXPECT_EQ(run({"disconnect"}).err, disconnect_usage);
  EXPECT_EQ(run({"disconnect", "a", "b"}).err, disconnect_usage);
}

TEST_F(Connect, AToolThatIsNotInstalledSaysWhereToPutIt) {
  // Without the link, and with the program started from where it was built, there is no installed
  // path to hand to an app.
  fs::remove(installed());
  Command c;
  c.argv = {program(), "connect", "gemini"};
  c.env = {{"HOME", home().string()}, {"LANG", "C"}, {"CORVANE_LANG", std::nullopt}, {"LC_ALL", std::nullopt}};
  Finished bare = testing_support::run(c);
  // A copy in a system folder of this machine would be found and used in spite of the temporary
  // home, so the message cannot be expected then.
  if (fs::exists("/usr/local/bin/corvane") || fs::exists("/usr/bin/corvane")) GTEST_SKIP() << "installed here";
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(bare.err,
            "Corvane is not installed. Put corvane in ~/.local/bin or /usr/local/bin, then run this from there.\n");
}

// Claude Code's tool refuses a server it has already; a second connect
// says it is connected and runs nothing, and a server that points at an old
// place is taken out and added again.
TEST_F(Connect, ClaudeCodeConnectedAlreadyIsLeftAsItIs) {
  fake_claude();
  // Both places of the user list are tried, home and CLAUDE_CONFIG_DIR, to show that the tool
  // reads the same file Claude Code writes.
  for (bool own_folder : {false, true}) {
    SCOPED_TRACE(own_folder ? "CLAUDE_CONFIG_DIR" : "home");
    fs::path folder = own_folder ? dir_ / "claude-config" : home();
    fs::create_directories(folder);
    // Both rounds share one fixture. The list and the log of the first are cleared, since the log
    // is compared as a whole; removing a file that is not there is no error.
    fs::remove(home() / ".claude.json");
    fs::remove(tools() / "claude.log");
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    if (own_folder) env.emplace_back("CLAUDE_CONFIG_DIR", folder.string());
    const std::string add = "mcp add --scope user corvane -- " + installed().string() + " mcp\n";

    Finished first = run({"connect", "claude"}, true, env);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "Added stdio MCP server corvane to user config\n");
    const std::string listed = read_file(folder / ".claude.json");

    Finished again = run({"connect", "claude"}, true, env);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "Claude Code is connected already. Nothing changed.\n");
    EXPECT_EQ(again.err, "");
    // Still the one line of the first call: the second run found its entry by reading the list and
    // started nothing.
    EXPECT_EQ(read_file(tools() / "claude.log"), add);
    EXPECT_EQ(read_file(folder / ".claude.json"), listed);

    // The same name with another path is what claude_lists reports as Other, so a removal has to
    // come before the add, which the script would otherwise refuse.
    write_file(folder / ".claude.json",
               R"({"mcpServers": {"corvane": {"type": "stdio", "command": "/old/place/corvane", "args": ["mcp"]}}})");
    Finished moved = run({"connect", "claude"}, true, env);
    EXPECT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(moved.out, "Removed MCP server corvane from user config\nAdded stdio MCP server corvane to user config\n");
    // Three calls over the three runs: add, nothing for the second, then remove and add, in that
    // order.
    EXPECT_EQ(read_file(tools() / "claude.log"), add + "mcp remove --scope user corvane\n" + add);
  }
}

TEST_F(Connect, CopilotFollowsCopilotHome) {
  fs::path copilot = dir_ / "copilot-home";
  // With COPILOT_HOME set, this folder is the sign that Copilot is installed; .copilot in home
  // does not exist and must not be made.
  fs::create_directories(copilot);
  std::vector<std::pair<std::string, std::optional<std::string>>> env = {{"COPILOT_HOME", copilot.string()}};
  Finished made = run({"connect", "vscode"}, true, env);
  fs::path file = copilot / "mcp-config.json";
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "VS Code (GitHub Copilot) is connected. Made " + file.string() +
                          ". Restart VS Code (GitHub Copilot).\n");
  EXPECT_EQ(read_json(file)["mcpServers"]["corvane"]["tools"], json::array({"*"}));
  EXPECT_FALSE(fs::exists(home() / ".copilot"));
  // The name has 24 characters and the column 26, hence the two spaces before the state.
  EXPECT_NE(run({"connect", "--list"}, true, env).out.find("VS Code (GitHub Copilot)  connected\n"),
            std::string::npos);
  // Without it, Copilot's folder in home is the one.
  EXPECT_NE(run({"connect", "--list"}).out.find("VS Code (GitHub Copilot)  not installed\n"), std::string::npos);
  Finished out = run({"disconnect", "vscode"}, true, env);
  EXPECT_EQ(out.status, 0) << out.err;
  // Only our entry goes; the "mcpServers" object that `connect` made stays, empty.
  EXPECT_EQ(read_json(file)["mcpServers"], json::object());
}

// Connecting and disconnecting again and again keeps one copy of the
// app's file, the one made last; the user's own files beside it stay.
TEST_F(Connect, OneBackupTheNewestIsKept) {
  fs::create_directories(home() / ".cursor");
  fs::path file = home() / ".cursor/mcp.json";
  write_file(file, "{\"mcpServers\": {\"other\": {\"command\": \"x\"}}}\n");
  // Two names close to a backup's that the clean-up must not touch: one with no time after the
  // prefix, one that belongs to another file.
  write_file(home() / ".cursor/mcp.json.corvane-backup-notes", "mine");
  write_file(home() / ".cursor/other.json.corvane-backup-20240101-120000", "another file's");
  auto backups = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home() / ".cursor")) {
      std::string name = e.path().filename().string();
      // The "2" is the first digit of the year in a backup's name, which keeps
      // "mcp.json.corvane-backup-notes" out of the count.
      if (name.starts_with("mcp.json.corvane-backup-2")) names.push_back(name);
    }
    return names;
  };
  std::string before_last;
  // Each cycle changes the file twice and so makes two copies, six in all, yet after each cycle
  // one is left.
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_EQ(run({"connect", "cursor"}).status, 0);
    // Read between the two commands, this is the file with our entry in it, which is what the copy
    // made by `disconnect` must hold.
    before_last = read_file(file);
    Finished out = run({"disconnect", "cursor"});
    ASSERT_EQ(out.status, 0);
    std::vector<std::string> kept = backups();
    ASSERT_EQ(kept.size(), 1u) << cycle;
    EXPECT_NE(out.out.find("; the old one is " + (home() / ".cursor" / kept[0]).string() + "."), std::string::npos)
        << out.out;
    EXPECT_EQ(read_file(home() / ".cursor" / kept[0]), before_last);
  }
  EXPECT_EQ(read_file(home() / ".cursor/mcp.json.corvane-backup-notes"), "mine");
  EXPECT_EQ(read_file(home() / ".cursor/other.json.corvane-backup-20240101-120000"), "another file's");
}

}  // namespace connect_app_test
}  // namespace
