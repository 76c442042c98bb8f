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

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace testing_support;

std::string program() {
  const char* bin = std::getenv("CORVANE_BIN");
  return bin ? bin : "corvane";
}

class Connect : public ::testing::Test {
 protected:
  Connect() {
    fs::create_directories(home() / ".local/bin");
    fs::create_directories(tools());
    fs::create_symlink(fs::absolute(program()), installed());
  }

  fs::path home() const { return dir_ / "home"; }
  fs::path tools() const { return dir_ / "tools"; }
  fs::path installed() const { return home() / ".local/bin/corvane"; }

  Finished run(std::vector<std::string> args, bool with_home = true) {
    args.insert(args.begin(), installed().string());
    Command c;
    c.argv = args;
    c.env = {{"HOME", with_home ? std::optional<std::string>(home().string()) : std::nullopt},
             {"PATH", tools().string() + ":/usr/bin:/bin"},
             {"XDG_CONFIG_HOME", std::nullopt},
             {"XDG_DATA_HOME", std::nullopt},
             {"XDG_DATA_DIRS", (dir_ / "no-data").string()},
             {"CORVANE_LANG", std::nullopt},
             {"LANGUAGE", std::nullopt},
             {"LC_ALL", std::nullopt},
             {"LC_MESSAGES", std::nullopt},
             {"LANG", "C"}};
    return testing_support::run(c);
  }

  // A stand-in for another app's tool: writes its arguments, one a line,
  // to `<name>.args` and exits with `status`.
  void fake_tool(const std::string& name, int status) {
    fs::path script = tools() / name;
    write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                           (tools() / (name + ".args")).string() + "\"\necho \"" + name + " says hello\"\nexit " +
                           std::to_string(status) + "\n");
    ::chmod(script.c_str(), 0755);
  }

  TempDir dir_;
};

struct App {
  const char* id;
  const char* name;
  const char* marker;  // a folder that shows the app is installed
  const char* file;
  const char* servers;
  json entry_extra;  // members beside "command" and "args"
};

const App kApps[] = {
    {"claude-desktop", "Claude Desktop", ".config/Claude", ".config/Claude/claude_desktop_config.json", "mcpServers",
     json::object()},
    {"cursor", "Cursor", ".cursor", ".cursor/mcp.json", "mcpServers", {{"type", "stdio"}}},
    {"vscode", "VS Code (GitHub Copilot)", ".copilot", ".copilot/mcp-config.json", "mcpServers",
     {{"type", "stdio"}, {"tools", {"*"}}}},
    {"zed", "Zed", ".config/zed", ".config/zed/settings.json", "context_servers", json::object()},
    {"gemini", "Gemini CLI", ".gemini", ".gemini/settings.json", "mcpServers", json::object()},
};

json read_json(const fs::path& file) {
  auto parsed = connect::read_config(read_file(file));
  EXPECT_TRUE(parsed.ok()) << file;
  return parsed.ok() ? *parsed : json();
}

TEST_F(Connect, EachAppIsConnectedAndDisconnectedAndItsOtherEntriesSurvive) {
  for (const App& app : kApps) {
    SCOPED_TRACE(app.id);
    fs::create_directories(home() / app.marker);
    fs::path file = home() / app.file;
    std::string before = std::string("{\n  // the user's own note\n  \"theme\": \"dark\",\n  \"") + app.servers +
                         "\": {\n    \"other\": {\"command\": \"other-server\", \"args\": []}\n  }\n}\n";
    write_file(file, before);

    Finished connected = run({"connect", app.id});
    EXPECT_EQ(connected.status, 0) << connected.err;
    EXPECT_EQ(connected.out.rfind(std::string(app.name) + " is connected. Changed " + file.string() +
                                      "; the old one is " + file.string() + ".corvane-backup-",
                                  0),
              0u)
        << connected.out;
    EXPECT_TRUE(connected.out.ends_with(". Restart " + std::string(app.name) + ".\n")) << connected.out;
    json after = read_json(file);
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
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(run({"disconnect", app.id}).out, std::string(app.name) + " is disconnected already. Nothing changed.\n");
  }
}

TEST_F(Connect, ANewFileIsMadeForAnInstalledApp) {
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
  EXPECT_FALSE(fs::exists(home() / ".config/zed"));
}

TEST_F(Connect, ListShowsEachAppsState) {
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
  Finished no_home = run({"connect", "--list"}, false);
  EXPECT_EQ(no_home.status, 1);
  EXPECT_EQ(no_home.err, "HOME is not set.\n");
}

TEST_F(Connect, ClaudeCodeAndCodexRegisterThroughTheirOwnTools) {
  fake_tool("claude", 0);
  Finished claude = run({"connect", "claude"});
  EXPECT_EQ(claude.status, 0) << claude.err;
  EXPECT_EQ(claude.out, "claude says hello\n");
  EXPECT_EQ(read_file(tools() / "claude.args"),
            "mcp\nadd\n--scope\nuser\ncorvane\n--\n" + installed().string() + "\nmcp\n");

  fake_tool("codex", 3);
  Finished codex = run({"connect", "codex"});
  EXPECT_EQ(codex.status, 1);
  EXPECT_EQ(read_file(tools() / "codex.args"), "mcp\nadd\ncorvane\n--\n" + installed().string() + "\nmcp\n");
  EXPECT_EQ(codex.err, "codex did not accept the server; its message is above.\n");

  fs::remove(tools() / "codex");
  Finished missing = run({"connect", "codex"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Could not run codex: No such file or directory\n");

  Finished out = run({"disconnect", "claude"});
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(out.err, "Run: claude mcp remove corvane\n");
}

TEST_F(Connect, UsageLines) {
  const std::string usage =
      "Use: corvane connect claude-desktop|cursor|vscode|zed|gemini|claude|codex, or corvane connect --list";
  Finished bare = run({"connect"});
  EXPECT_EQ(bare.status, 0);
  EXPECT_EQ(bare.out, usage + "\n\nOther MCP apps: add a stdio server with this command:\n  " + installed().string() +
                          " mcp\n");
  Finished capital = run({"connect", "Cursor"});
  EXPECT_EQ(capital.status, 1);
  EXPECT_EQ(capital.err, usage + "\n");
  const std::string disconnect_usage =
      "Use: corvane disconnect claude-desktop|cursor|vscode|zed|gemini|claude|codex, or corvane disconnect --list\n";
  EXPECT_EQ(run({"disconnect"}).err, disconnect_usage);
  EXPECT_EQ(run({"disconnect", "a", "b"}).err, disconnect_usage);
}

TEST_F(Connect, AToolThatIsNotInstalledSaysWhereToPutIt) {
  fs::remove(installed());
  Command c;
  c.argv = {program(), "connect", "gemini"};
  c.env = {{"HOME", home().string()}, {"LANG", "C"}, {"CORVANE_LANG", std::nullopt}, {"LC_ALL", std::nullopt}};
  Finished bare = testing_support::run(c);
  if (fs::exists("/usr/local/bin/corvane") || fs::exists("/usr/bin/corvane")) GTEST_SKIP() << "installed here";
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(bare.err,
            "Corvane is not installed. Put corvane in ~/.local/bin or /usr/local/bin, then run this from there.\n");
}

}  // namespace
