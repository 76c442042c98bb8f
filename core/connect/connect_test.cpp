/*
 * Connects and disconnects client applications against real files in a temporary home, then
 * compares the bytes left on disk. The fixture points the environment at that home, and each
 * helper reads the environment afresh, so a test can change a variable midway. Connecting and
 * disconnecting run through the same apply call: an entry means write it, no entry means take it
 * out. The outcome is a variant of changed, unchanged or refused, and the tests check it together
 * with the file, its backup and any temporary files. Tests that reuse one folder for several cases
 * clear it first where earlier backups would spoil a count.
 */
#include "core/connect/connect.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "core/testing/support.h"

namespace {
namespace connect_test {

namespace fs = std::filesystem;
using testing_support::EnvScope;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

const std::string cli = "/usr/local/bin/corvane";
// The entry as it is written into an existing file: one line, with command before args. The
// expected texts are joined from this, so key order and spacing matter.
const std::string compact = R"({"command":"/usr/local/bin/corvane","args":["mcp"]})";

// A home folder of its own, and search and data folders that hold only what
// a test puts there, so the machine's own apps never count as installed.
class Connect : public ::testing::Test {
 protected:
  // Declared first because the scopes below build their values from its path. Members are
  // destroyed in reverse order, so the environment is put back before the folder object goes away.
  TempDir tmp;
  EnvScope home{"HOME", (tmp.path() / "home").string()};
  // No value stands for an unset variable, so the default folders under the test's home apply
  // whatever the machine has set.
  EnvScope config{"XDG_CONFIG_HOME", std::nullopt};
  EnvScope data{"XDG_DATA_HOME", std::nullopt};
  EnvScope data_dirs{"XDG_DATA_DIRS", (tmp.path() / "share").string()};
  EnvScope path{"PATH", (tmp.path() / "bin").string()};
  EnvScope copilot{"COPILOT_HOME", std::nullopt};
  EnvScope claude{"CLAUDE_CONFIG_DIR", std::nullopt};

  void SetUp() override { fs::create_directories(tmp.path() / "home"); }

  // Dereferences without a check, which holds as long as HOME is set. A test that empties HOME
  // must call from_env itself and look at the optional.
  connect::Dirs dirs() const { return *connect::Dirs::from_env(); }
  connect::Client app(std::string_view id) const { return *connect::client(id); }
  fs::path file(std::string_view id) const { return app(id).path(dirs()); }
  // Apps make their configuration folder on first start.
  void install(std::string_view id) const { fs::create_directories(file(id).parent_path()); }
  // Creates the parent folder first, so this also makes the app count as installed.
  void put(std::string_view id, const std::string& text) const {
    install(id);
    write_file(file(id), text);
  }
  // Passes the entry in the client's own shape, since clients differ in the fields they expect.
  connect::Outcome link(std::string_view id) const {
    return connect::apply(app(id), dirs(), app(id).entry(cli), cli);
  }
  // An empty entry asks apply to take the member out.
  connect::Outcome unlink(std::string_view id) const {
    return connect::apply(app(id), dirs(), std::nullopt, cli);
  }
  // Looks beside the real file, not beside a link to it, because that is where backups are made.
  // canonical throws when the path does not exist, so call this only while the file, or whatever
  // stands in its place, is there.
  std::vector<fs::path> backups(std::string_view id) const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(fs::canonical(file(id)).parent_path()))
      if (e.path().filename().string().find(".corvane-backup-") != std::string::npos)
        out.push_back(e.path());
    return out;
  }
  // Takes the folder and not a client id, so it does not need the configuration file to exist. A
  // link bearing a temporary name is counted as well.
  std::vector<fs::path> leftovers(const fs::path& dir) const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().find(".corvane-tmp-") != std::string::npos)
        out.push_back(e.path());
    return out;
  }
};

// Gives a placeholder for outcomes that are not refusals, so a failed assertion can print the text
// without throwing. Otherwise the reference points into the outcome and lasts no longer than it
// does; with a temporary, use it within the same expression.
const connect::Refused& refused(const connect::Outcome& o) {
  static const connect::Refused none{"(not refused)", "", std::nullopt};
  const auto* r = std::get_if<connect::Refused>(&o);
  return r ? *r : none;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  // lstat reports on the path itself, so a link would show its own mode and not its target's. The
  // mask keeps the permission bits and the setuid, setgid and sticky bits, and drops the file
  // type.
  lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST_F(Connect, TableOnLinux) {
  ASSERT_EQ(connect::clients().size(), 5u);
  std::vector<std::string> ids;
  for (const auto& c : connect::clients()) ids.emplace_back(c.id);
  // The order is checked along with the ids, so reordering the table fails here.
  EXPECT_EQ(ids, (std::vector<std::string>{"claude-desktop", "cursor", "vscode", "zed", "gemini"}));
  fs::path h = tmp.path() / "home";
  EXPECT_EQ(file("claude-desktop"), h / ".config/Claude/claude_desktop_config.json");
  EXPECT_EQ(file("cursor"), h / ".cursor/mcp.json");
  EXPECT_EQ(file("vscode"), h / ".copilot/mcp-config.json");
  EXPECT_EQ(file("zed"), h / ".config/zed/settings.json");
  EXPECT_EQ(file("gemini"), h / ".gemini/settings.json");
  EXPECT_EQ(app("zed").servers_key, "context_servers");
  for (const auto& c : connect::clients()) EXPECT_EQ(c.path(dirs()), h / c.file) << c.id;
  // Lookup is exact: neither a capital letter nor a trailing space is forgiven.
  EXPECT_FALSE(connect::client("Cursor").has_value());
  EXPECT_FALSE(connect::client("cursor ").has_value());
  EXPECT_EQ(connect::client("vscode")->name, "VS Code (GitHub Copilot)");
  // These scopes stack in one block. Each new value takes effect at the next dirs() call, and
  // leaving the test undoes them from the last to the first.
  EnvScope xdg{"XDG_CONFIG_HOME", (tmp.path() / "cfg").string()};
  EXPECT_EQ(file("zed"), tmp.path() / "cfg/zed/settings.json");
  // A relative path in this variable is ignored, as the XDG rules ask, and the path falls back to
  // .config under the home.
  EnvScope relative{"XDG_CONFIG_HOME", "cfg"};
  EXPECT_EQ(file("zed"), h / ".config/zed/settings.json");
  // An empty HOME counts as no home at all, since the paths would have nothing to start from.
  EnvScope no_home{"HOME", ""};
  EXPECT_FALSE(connect::Dirs::from_env().has_value());
}

// The path goes in as one command string, even with a space in it, and the argument stays
// separate, so no shell quoting is needed.
TEST_F(Connect, EntryShapes) {
  EXPECT_EQ(app("claude-desktop").entry("/a b/corvane").dump(),
            R"({"command":"/a b/corvane","args":["mcp"]})");
  EXPECT_EQ(app("cursor").entry(cli).dump(),
            R"({"type":"stdio","command":"/usr/local/bin/corvane","args":["mcp"]})");
  EXPECT_EQ(app("vscode").entry(cli).dump(),
            R"({"type":"stdio","command":"/usr/local/bin/corvane","args":["mcp"],"tools":["*"]})");
}

TEST_F(Connect, InstalledMarkersAndState) {
  const struct {
    const char* name;
    std::function<void()> make;
    bool installed;
  } cases[] = {
      {"nothing", [] {}, false},
      {"program on the path", [&] {
         // The content is irrelevant; the execute permission set on the next line is what makes it
         // count as a program. The "not executable" row writes the same name without it and
         // expects no match.
         write_file(tmp.path() / "bin/zed", "#!/bin/sh\n");
         fs::permissions(tmp.path() / "bin/zed", fs::perms::owner_all);
       }, true},
      {"not executable", [&] { write_file(tmp.path() / "bin/zed", "x"); }, false},
      {"desktop entry", [&] { write_file(tmp.path() / "share/applications/dev.zed.Zed.desktop", ""); }, true},
      {"user desktop entry",
       [&] {
         fs::create_directories(tmp.path() / "home/.local/share/applications");
         write_file(tmp.path() / "home/.local/share/applications/zed.desktop", "");
       },
       true},
      {"config folder", [&] { install("zed"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each marker must be tested alone, so all three places are emptied before a case adds its
    // own. Otherwise the program from an earlier row would make later ones pass.
    fs::remove_all(tmp.path() / "bin");
    fs::remove_all(tmp.path() / "share");
    fs::remove_all(tmp.path() / "home");
    fs::create_directories(tmp.path() / "bin");
    fs::create_directories(tmp.path() / "share/applications");
    fs::create_directories(tmp.path() / "home");
    c.make();
    EXPECT_EQ(app("zed").installed(dirs()), c.installed);
    // State 1 means installed but not connected, and 2 means not installed. The checks after the
    // loop add 0 for connected.
    EXPECT_EQ(app("zed").state(dirs()), c.installed ? 1 : 2);
  }
  put("zed", "{\n  // mine\n  \"context_servers\": {\"corvane\": {},},\n}");
  // An empty object under our name is enough for connected: the state depends on the member being
  // there, not on its command. The comment and trailing commas show that it goes through the
  // tolerant reader.
  EXPECT_EQ(app("zed").state(dirs()), 0);
  put("zed", "{\"context_servers\": []}");
  // A servers value of the wrong kind cannot hold our entry, so the app shows as not connected.
  // Trying to connect such a file is refused.
  EXPECT_EQ(app("zed").state(dirs()), 1);
}

TEST_F(Connect, NewFileWhenInstalled) {
  install("claude-desktop");
  // Leaves .config in place but without the app's own folder. The app counts as installed through
  // the program made below, and connecting has to create the missing folder itself.
  fs::remove(file("claude-desktop").parent_path());
  fs::create_directories(tmp.path() / "bin");
  write_file(tmp.path() / "bin/claude-desktop", "");
  fs::permissions(tmp.path() / "bin/claude-desktop", fs::perms::owner_exec | fs::perms::owner_read);
  auto out = link("claude-desktop");
  auto* changed = std::get_if<connect::Changed>(&out);
  ASSERT_NE(changed, nullptr) << refused(out).said;
  // There was no earlier file, so there is nothing to back up.
  EXPECT_FALSE(changed->backup.has_value());
  // A new file is written indented over several lines, unlike an edit of an existing file, which
  // inserts the entry on one line. There is no newline at the end.
  EXPECT_EQ(read_file(file("claude-desktop")),
            "{\n  \"mcpServers\": {\n    \"corvane\": {\n      \"command\": \"/usr/local/bin/corvane\",\n"
            "      \"args\": [\n        \"mcp\"\n      ]\n    }\n  }\n}");
  EXPECT_TRUE(leftovers(file("claude-desktop").parent_path()).empty());
  EXPECT_TRUE(std::holds_alternative<connect::Unchanged>(link("claude-desktop")));
  EXPECT_EQ(app("claude-desktop").state(dirs()), 0);
}

TEST_F(Connect, NotInstalledAndNoFile) {
  auto out = link("claude-desktop");
  EXPECT_EQ(refused(out).said, "Claude Desktop is not installed on this computer.");
  EXPECT_FALSE(refused(out).snippet.has_value());
  // A refusal must not create the folder: a configuration folder is itself a sign of an installed
  // app, so the next attempt would wrongly go ahead.
  EXPECT_FALSE(fs::exists(tmp.path() / "home/.config"));
  // Without a file there is no entry to take out, so disconnecting has already reached its goal
  // and is not refused, even for an app that is not installed.
  EXPECT_TRUE(std::holds_alternative<connect::Unchanged>(unlink("claude-desktop")));
}

// Connecting edits only our member; everything else stays byte for byte,
// and a second connect changes nothing.
TEST_F(Connect, ConnectEditsInPlace) {
  const struct {
    const char* name;
    const char* id;
    std::string before, after;
  } cases[] = {
      {"comments, trailing comma, other servers", "claude-desktop",
       "{\n  // servers I use\n  \"mcpServers\": {\n    \"other\": {\"command\": \"x\", \"env\": {\"TOKEN\": \"s3cret\"}}, // keep\n"
       "    /* two */ \"two\": {\"command\": \"y\"},\n  },\n  \"theme\": \"dark\", /* tail */\n}\n",
       "{\n  // servers I use\n  \"mcpServers\": {\n    \"corvane\": " + compact + ",\n"
       "    \"other\": {\"command\": \"x\", \"env\": {\"TOKEN\": \"s3cret\"}}, // keep\n"
       "    /* two */ \"two\": {\"command\": \"y\"},\n  },\n  \"theme\": \"dark\", /* tail */\n}\n"},
      {"empty object", "gemini", "{}", "{\"mcpServers\": {\"corvane\": " + compact + "}}"},
      {"empty object on lines", "gemini", "{\n}\n", "{\n  \"mcpServers\": {\"corvane\": " + compact + "}\n}\n"},
      {"no servers key yet", "gemini", "{\n  \"theme\": \"dark\"\n}",
       "{\n  \"mcpServers\": {\"corvane\": " + compact + "},\n  \"theme\": \"dark\"\n}"},
      {"empty servers object", "gemini", "{\n  \"mcpServers\": {\n  }\n}",
       "{\n  \"mcpServers\": {\n    \"corvane\": " + compact + "\n  }\n}"},
      {"tool moved", "gemini",
       "{\"mcpServers\": {\"a\": 1, \"corvane\": {\"command\": \"/old/corvane\", \"args\": [\"mcp\"]} /* c */, \"b\": 2}}",
       "{\"mcpServers\": {\"a\": 1, \"corvane\": " + compact + " /* c */, \"b\": 2}}"},
      {"crlf", "gemini", "{\r\n  \"mcpServers\": {\r\n    \"a\": {}\r\n  }\r\n}\r\n",
       "{\r\n  \"mcpServers\": {\r\n    \"corvane\": " + compact + ",\r\n    \"a\": {}\r\n  }\r\n}\r\n"},
      {"crlf empty servers", "gemini", "{\r\n\t\"mcpServers\": {\r\n\t}\r\n}",
       "{\r\n\t\"mcpServers\": {\r\n\t  \"corvane\": " + compact + "\r\n\t}\r\n}"},
      {"byte order mark", "gemini", "\xEF\xBB\xBF{\"x\": 1}",
       "\xEF\xBB\xBF{\"mcpServers\": {\"corvane\": " + compact + "},\"x\": 1}"},
      {"zed", "zed", "// Zed settings\n{\n  \"theme\": \"One Dark\",\n  \"context_servers\": {}\n}",
       "// Zed settings\n{\n  \"theme\": \"One Dark\",\n  \"context_servers\": {\"corvane\": " + compact + "}\n}"},
      {"vscode", "vscode", "{\"mcpServers\": {}}",
       R"({"mcpServers": {"corvane": {"type":"stdio","command":"/usr/local/bin/corvane","args":["mcp"],"tools":["*"]}}})"},
      {"cursor", "cursor", "{\"mcpServers\": {}}",
       R"({"mcpServers": {"corvane": {"type":"stdio","command":"/usr/local/bin/corvane","args":["mcp"]}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Many rows share one client, and the backup count below expects exactly one. Removing the
    // folder drops the backups of the row before.
    fs::remove_all(file(c.id).parent_path());
    put(c.id, c.before);
    auto out = link(c.id);
    auto* changed = std::get_if<connect::Changed>(&out);
    ASSERT_NE(changed, nullptr) << refused(out).said;
    EXPECT_EQ(read_file(file(c.id)), c.after);
    ASSERT_TRUE(changed->backup.has_value());
    EXPECT_EQ(read_file(*changed->backup), c.before);
    // The second connect finds the same entry and must not write: the text stays equal and no
    // further backup appears. In the "tool moved" row the first connect replaced just the value,
    // leaving the comment after it.
    EXPECT_TRUE(std::holds_alternative<connect::Unchanged>(link(c.id)));
    EXPECT_EQ(read_file(file(c.id)), c.after);
    EXPECT_EQ(backups(c.id).size(), 1u);
    EXPECT_TRUE(leftovers(file(c.id).parent_path()).empty());
  }
}

// A file with nothing but blanks has no layout to follow, so the whole text is replaced by the
// same snippet a user would be given to paste.
TEST_F(Connect, EmptyFileBecomesTheSnippet) {
  for (std::string before : {"", " \n"}) {
    put("gemini", before);
    ASSERT_TRUE(std::holds_alternative<connect::Changed>(link("gemini")));
    EXPECT_EQ(read_file(file("gemini")), connect::snippet("mcpServers", app("gemini").entry(cli)));
  }
}

TEST_F(Connect, DisconnectCutsOurLines) {
  const struct {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"only server", "{\n  \"mcpServers\": {\n    \"corvane\": " + compact + "\n  }\n}\n",
       "{\n  \"mcpServers\": {\n  }\n}\n"},
      {"middle of three",
       "{\n  \"mcpServers\": {\n    \"a\": 1,\n    \"corvane\": " + compact + ",\n    \"b\": 2\n  }\n}",
       "{\n  \"mcpServers\": {\n    \"a\": 1,\n    \"b\": 2\n  }\n}"},
      {"last of two", "{\n  \"mcpServers\": {\n    \"a\": 1, // a\n    \"corvane\": {}\n  }\n}",
       "{\n  \"mcpServers\": {\n    \"a\": 1 // a\n  }\n}"},
      {"crlf", "{\r\n  \"mcpServers\": {\r\n    \"corvane\": {},\r\n    \"a\": 1,\r\n  }\r\n}",
       "{\r\n  \"mcpServers\": {\r\n    \"a\": 1,\r\n  }\r\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is kept between rows, so backups of earlier rows may lie around. The checks below
    // therefore use the path in the outcome and do not count files.
    put("cursor", c.before);
    auto out = unlink("cursor");
    auto* changed = std::get_if<connect::Changed>(&out);
    ASSERT_NE(changed, nullptr) << refused(out).said;
    // In "last of two" the comma after the previous member goes as well, though a comment follows
    // it: "1, // a" becomes "1 // a". In the crlf row the trailing comma belongs to another member
    // and stays.
    EXPECT_EQ(read_file(file("cursor")), c.after);
    ASSERT_TRUE(changed->backup.has_value());
    EXPECT_EQ(read_file(*changed->backup), c.before);
    EXPECT_TRUE(std::holds_alternative<connect::Unchanged>(unlink("cursor")));
  }
}

TEST_F(Connect, ConnectThenDisconnectRestoresTheText) {
  const std::string before = "{\n  // keep me\n  \"mcpServers\": {\n    \"x\": {\"command\": \"x\"},\n  }\n}\n";
  put("gemini", before);
  ASSERT_TRUE(std::holds_alternative<connect::Changed>(link("gemini")));
  // Read between the two steps, because the backup kept at the end should hold this connected text
  // and not the original.
  const std::string connected = read_file(file("gemini"));
  connect::Outcome out = unlink("gemini");
  ASSERT_TRUE(std::holds_alternative<connect::Changed>(out));
  // Equality is possible because connecting put its member on a line of its own with its own
  // comma, and disconnecting cuts exactly that line.
  EXPECT_EQ(read_file(file("gemini")), before);
  // One copy stays, the newest: the file as it was just before.
  ASSERT_EQ(backups("gemini").size(), 1u);
  EXPECT_EQ(backups("gemini")[0], std::get<connect::Changed>(out).backup);
  EXPECT_EQ(read_file(backups("gemini")[0]), connected);
}

// Every refusal names the file, offers the text to paste only when
// connecting, and leaves the file exactly as it was.
TEST_F(Connect, RefusesUnusableContent) {
  const std::string f = (tmp.path() / "home/.gemini/settings.json").string();
  const struct {
    const char* name;
    std::string text;
    // Goes after "as it is: " in the message. In the last row the stray brace is the 22nd
    // character: the opening brace and quoted key fill 1 to 13, and the space before it is 21.
    std::string why;
  } cases[] = {
      {"array", "[1, 2]", "it is not a JSON object"},
      {"servers not an object", "{\"mcpServers\": [\"corvane\"]}", "its \"mcpServers\" is not an object"},
      {"servers null", "{\"mcpServers\": null}", "its \"mcpServers\" is not an object"},
      {"only comments", "// settings go here\n", "it holds only comments"},
      {"not json", "{\"mcpServers\": {\"a\": }}", "it is not valid JSON (parse error at line 1, column 22: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put("gemini", c.text);
    auto on = link("gemini");
    const std::string said_on = "Corvane left " + f + " as it is: " + c.why;
    // Only the start is compared, since the parser's detail may follow; the closing advice is
    // checked on its own from the other end.
    EXPECT_EQ(refused(on).said.substr(0, said_on.size()), said_on);
    EXPECT_TRUE(refused(on).said.ends_with(". Add this to it yourself:")) << refused(on).said;
    EXPECT_EQ(refused(on).snippet, connect::snippet("mcpServers", app("gemini").entry(cli)));
    EXPECT_EQ(refused(on).file, f);
    // text() is what gets shown as a whole: the sentence, an empty line, then the snippet.
    EXPECT_EQ(refused(on).text(), refused(on).said + "\n\n" + *refused(on).snippet);
    auto off = unlink("gemini");
    EXPECT_TRUE(refused(off).said.ends_with(". Take the \"corvane\" entry out of it yourself.")) << refused(off).said;
    EXPECT_FALSE(refused(off).snippet.has_value());
    EXPECT_EQ(read_file(file("gemini")), c.text);
    // The content is judged before any backup is made, so a refused file gains no copy beside it.
    EXPECT_TRUE(backups("gemini").empty());
  }
}

TEST_F(Connect, RefusesWhatCannotBeReadSafely) {
  const std::string f = (tmp.path() / "home/.gemini/settings.json").string();
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string e;
  } cases[] = {
      {"folder", [](const fs::path& p) { fs::create_directories(p); }, "Is a directory"},
      {"pipe", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "it is not a regular file"},
      {"huge", [](const fs::path& p) {
         write_file(p, "{}");
         // Stretches the file to 17 MiB, 17825792 bytes, without writing them. The size alone must
         // be enough for the refusal.
         fs::resize_file(p, 17 << 20);
       },
       "File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous row leaves a folder, pipe or large file at the very path the next one needs.
    fs::remove_all(tmp.path() / "home/.gemini");
    install("gemini");
    c.make(file("gemini"));
    auto on = link("gemini");
    EXPECT_EQ(refused(on).said, "Corvane could not read " + f + ": " + c.e + ".");
    // Connecting offers the snippet even though nothing could be read, because the text to paste
    // depends on the client and not on the file's content.
    EXPECT_TRUE(refused(on).snippet.has_value());
    auto off = unlink("gemini");
    EXPECT_EQ(refused(off).said, "Corvane could not read " + f + ": " + c.e + ".");
    EXPECT_FALSE(refused(off).snippet.has_value());
    // Asks about the path without following or opening it, which also works for the pipe, and
    // shows that the refusal did not remove what was there.
    EXPECT_TRUE(fs::exists(fs::symlink_status(file("gemini"))));
    EXPECT_TRUE(backups("gemini").empty());
    EXPECT_TRUE(leftovers(file("gemini").parent_path()).empty());
  }
}

TEST_F(Connect, LinkedConfiguration) {
  fs::create_directories(tmp.path() / "dotfiles");
  const std::string before = "{\"mcpServers\": {}}";
  write_file(tmp.path() / "dotfiles/gemini.json", before);
  install("gemini");
  fs::create_symlink(tmp.path() / "dotfiles/gemini.json", file("gemini"));
  auto out = link("gemini");
  auto* changed = std::get_if<connect::Changed>(&out);
  ASSERT_NE(changed, nullptr) << refused(out).said;
  // Renaming a new file over the link would turn it into a plain file and cut it off from its
  // target. The edit must land at the target, with the backup beside that.
  EXPECT_TRUE(fs::is_symlink(file("gemini")));
  EXPECT_EQ(read_file(tmp.path() / "dotfiles/gemini.json"), "{\"mcpServers\": {\"corvane\": " + compact + "}}");
  // Compared in canonical form, since the temporary folder's own path may run through links.
  EXPECT_EQ(changed->backup->parent_path(), fs::canonical(tmp.path() / "dotfiles"));

  fs::remove(tmp.path() / "dotfiles/gemini.json");
  auto dangling = link("gemini");
  EXPECT_EQ(refused(dangling).said, file("gemini").string() + " is a link to a file that is not there.");
  EXPECT_TRUE(refused(dangling).snippet.has_value());
  auto off = unlink("gemini");
  EXPECT_EQ(refused(off).said, refused(dangling).said);
  EXPECT_FALSE(refused(off).snippet.has_value());
  // Writing through the dangling link would have created its target; the refusal has to come
  // before that.
  EXPECT_FALSE(fs::exists(tmp.path() / "dotfiles/gemini.json"));
}

// A configuration file may hold other servers' tokens: neither the new file
// nor the backup may be more open than the original.
TEST_F(Connect, KeepsTheFileMode) {
  for (unsigned mode : {0600u, 0640u, 0644u}) {
    // The trace prints the mode in decimal: 0600 shows as 384, 0640 as 416 and 0644 as 420.
    SCOPED_TRACE(mode);
    fs::remove_all(tmp.path() / "home/.gemini");
    put("gemini", "{\"mcpServers\": {\"other\": {\"env\": {\"TOKEN\": \"t\"}}}}");
    // Set explicitly after writing, because the mode of a new file depends on the process's umask.
    // The results below must equal this mode and not what the umask would give.
    ASSERT_EQ(chmod(file("gemini").c_str(), mode), 0);
    auto out = link("gemini");
    auto* changed = std::get_if<connect::Changed>(&out);
    ASSERT_NE(changed, nullptr) << refused(out).said;
    EXPECT_EQ(mode_of(file("gemini")), mode);
    EXPECT_EQ(mode_of(*changed->backup), mode);
  }
}

TEST_F(Connect, PlantedLinkAtTheTemporaryNameIsNotFollowed) {
  const std::string before = "{\"mcpServers\": {}}";
  put("gemini", before);
  fs::path victim = tmp.path() / "victim";
  write_file(victim, "precious");
  // Builds the first temporary name the editor would use, from the file name and this process's
  // id. If that naming changes, this line must follow, or the test no longer blocks anything.
  fs::path planted = file("gemini").parent_path() / (".settings.json.corvane-tmp-" + std::to_string(getpid()));
  fs::create_symlink(victim, planted);
  auto out = link("gemini");
  // A taken name must not end the attempt: the edit succeeds under another name, leaving both the
  // link and the file behind it untouched.
  ASSERT_TRUE(std::holds_alternative<connect::Changed>(out)) << refused(out).said;
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(planted));
  EXPECT_EQ(read_file(file("gemini")), "{\"mcpServers\": {\"corvane\": " + compact + "}}");
  EXPECT_EQ(leftovers(file("gemini").parent_path()).size(), 1u);  // only the planted link
}

TEST_F(Connect, RefusalsAreTranslated) {
  // Lasts until the end of the test, so every message below is built in Polish.
  testing_support::LangScope polish(l10n::Lang::Polish);
  auto out = link("gemini");
  EXPECT_EQ(refused(out).said, "Aplikacja Gemini CLI nie jest zainstalowana na tym komputerze.");
  put("gemini", "[]");
  EXPECT_NE(refused(link("gemini")).said.find("plik nie jest obiektem JSON"), std::string::npos);
  // The system's reason is worded in the same language as the sentence.
  fs::remove(file("gemini"));
  // Puts a folder where the file belongs, to draw out a system error rather than one of the
  // editor's own reasons.
  fs::create_directories(file("gemini"));
  EXPECT_EQ(refused(link("gemini")).said, "Corvane nie m\u00F3g\u0142 odczyta\u0107 pliku " + file("gemini").string() +
                                              ": pod t\u0105 \u015Bcie\u017Ck\u0105 jest folder, a nie plik.");
}

// Our member written twice: the parse shows only the last, but an app that
// keeps the first would start a stale command. Connecting leaves one entry,
// disconnecting none.
TEST_F(Connect, DuplicateEntriesLeaveNoStaleCopy) {
  const std::string stale = R"({"command": "/old/corvane", "args": ["mcp"]})";
  const std::string before = "{\n  \"mcpServers\": {\n    \"corvane\": " + stale + ",\n    \"a\": 1,\n    \"corvane\": " +
                             stale + ",\n    \"b\": 2\n  }\n}\n";
  put("gemini", before);
  auto on = link("gemini");
  ASSERT_TRUE(std::holds_alternative<connect::Changed>(on)) << refused(on).said;
  // The earlier copy goes with its whole line, while the last is rewritten where it stands,
  // between a and b. Its position therefore differs from that of a fresh entry, which would come
  // first.
  EXPECT_EQ(read_file(file("gemini")), "{\n  \"mcpServers\": {\n    \"a\": 1,\n    \"corvane\": " + compact +
                                           ",\n    \"b\": 2\n  }\n}\n");
  EXPECT_TRUE(std::holds_alternative<connect::Unchanged>(link("gemini")));

  // The last copy already right, an earlier one stale: still an edit.
  put("gemini", "{\"mcpServers\": {\"corvane\": " + stale + ", \"corvane\": " + compact + "}}");
  ASSERT_TRUE(std::holds_alternative<connect::Changed>(link("gemini")));
  // The space after the brace once separated the two copies; cutting the first with its comma
  // leaves it behind.
  EXPECT_EQ(read_file(file("gemini")), "{\"mcpServers\": { \"corvane\": " + compact + "}}");

  put("gemini", before);
  auto off = unlink("gemini");
  ASSERT_TRUE(std::holds_alternative<connect::Changed>(off)) << refused(off).said;
  EXPECT_EQ(read_file(file("gemini")), "{\n  \"mcpServers\": {\n    \"a\": 1,\n    \"b\": 2\n  }\n}\n");
}

// Files may not grow past a few bytes here, so the backup cannot be
// written (even for root, who passes every permission check).
class FileSizeLimit {
 public:
  // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with an ordinary "File too large" error instead, so the handler is
  // changed before the limit is lowered.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    // Starts from the old values so that the hard limit is kept. Lowering that too would stop an
    // ordinary user from raising the limit again in the destructor.
    rlimit small = old_;
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    // Undone in reverse order: the limit is lifted while the signal is still ignored, so no write
    // can meet the low limit under the default handler.
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

TEST_F(Connect, AFailedBackupStillGivesTheSnippet) {
  const std::string before = "{\"mcpServers\": {\"other\": {\"command\": \"x\"}}}";
  put("gemini", before);
  connect::Outcome out;
  {
    // The original is 43 bytes long, so its copy cannot fit into 8. The inner block ends the limit
    // straight after the call, since it holds for the whole process and would also hit later
    // writes by the test.
    FileSizeLimit limit(8);
    out = link("gemini");
  }
  const std::string f = file("gemini").string();
  EXPECT_EQ(refused(out).said, "Corvane could not back up " + f +
                                   ": File too large. Nothing was changed. Add this to it yourself:");
  EXPECT_EQ(refused(out).snippet, connect::snippet("mcpServers", app("gemini").entry(cli)));
  EXPECT_EQ(read_file(file("gemini")), before);
  // The failed copy may have begun as a file of a few bytes; it must not stay under a backup name,
  // where it would look like a usable one.
  EXPECT_TRUE(backups("gemini").empty());

  // Disconnecting has nothing to paste.
  put("gemini", "{\"mcpServers\": {\"corvane\": " + compact + "}}");
  {
    FileSizeLimit limit(8);
    out = unlink("gemini");
  }
  EXPECT_EQ(refused(out).said, "Corvane could not back up " + f + ": File too large. Nothing was changed.");
  EXPECT_FALSE(refused(out).snippet.has_value());
}

// A file its owner made read-only stays as it is, in a folder that would
// let a new file be renamed over it: connecting gives the snippet to paste,
// disconnecting says what to take out; nothing is backed up or left behind.
TEST_F(Connect, AReadOnlyFileIsTheUsersLock) {
  const std::string f = file("gemini").string();
  const std::string plain = "{\"mcpServers\": {\"other\": {\"command\": \"x\"}}}";
  const std::string linked = "{\"mcpServers\": {\"corvane\": " + compact + "}}";
  // None of these modes has the owner's write bit. They differ in who may read, which should not
  // change the answer.
  for (unsigned mode : {0444u, 0400u, 0440u}) {
    SCOPED_TRACE(mode);
    fs::remove_all(tmp.path() / "home/.gemini");
    put("gemini", plain);
    ASSERT_EQ(chmod(file("gemini").c_str(), mode), 0);
    auto out = link("gemini");
    EXPECT_EQ(refused(out).said, f + " is read-only, so Corvane left it as it is. Add this to it yourself:");
    EXPECT_EQ(refused(out).snippet, connect::snippet("mcpServers", app("gemini").entry(cli)));
    EXPECT_EQ(read_file(file("gemini")), plain);
    EXPECT_EQ(mode_of(file("gemini")), mode);

    // Made writable again so that the test itself can replace the content, then locked once more
    // before disconnecting.
    ASSERT_EQ(chmod(file("gemini").c_str(), 0600), 0);
    put("gemini", linked);
    ASSERT_EQ(chmod(file("gemini").c_str(), mode), 0);
    out = unlink("gemini");
    EXPECT_EQ(refused(out).said,
              f + " is read-only, so Corvane left it as it is. Take the \"corvane\" entry out of it yourself.");
    EXPECT_FALSE(refused(out).snippet.has_value());
    EXPECT_EQ(read_file(file("gemini")), linked);
    // The folder is writable, so a temporary file could have been made here; the lock has to be
    // noticed early enough that neither that nor a backup stays.
    EXPECT_EQ(leftovers(file("gemini").parent_path()).size(), 0u);
    EXPECT_TRUE(backups("gemini").empty());
  }
}

}  // namespace connect_test
}  // namespace
