// Connecting AI apps: adds or removes the MCP server entry "corvane" in the
// configuration files of the AI apps that read one (Claude Desktop, Cursor,
// VS Code with GitHub Copilot, Zed, Gemini CLI), and starts the command-line
// tools of the apps that register servers themselves (claude, codex).
//
// A configuration file belongs to another program and often holds the
// user's comments and other servers' secrets, so it is edited in its own
// text: only the bytes of our entry change, the edit is proven by parsing
// the old and new text, the old file is backed up, and the new one replaces
// it in one rename. When that cannot be done safely nothing changes and the
// caller gets a sentence for the user, usually with the text to paste.
//
// Nothing here keeps state; any thread may call it.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base/expected.h"

namespace connect {

namespace fs = std::filesystem;

// Where to look. Built from HOME (and the XDG variables) by `from_env`;
// tests build it by hand. Empty optional members take their XDG defaults
// below `home` and `root`, so a hand-built Dirs never looks at the
// environment.
struct Dirs {
  fs::path home;
  fs::path root = "/";
  fs::path config_home = {};               // XDG_CONFIG_HOME; empty: home/.config
  fs::path data_home = {};                 // XDG_DATA_HOME; empty: home/.local/share
  std::vector<fs::path> data_dirs = {};    // XDG_DATA_DIRS; empty: the usual system ones
  std::vector<fs::path> search_path = {};  // PATH; empty: the usual bin folders
  fs::path copilot_home = {};              // COPILOT_HOME; empty: home/.copilot
  fs::path claude_config = {};             // CLAUDE_CONFIG_DIR; empty: home

  // Nothing when HOME is unset or empty. Relative XDG values are ignored,
  // as the XDG rules say.
  static std::optional<Dirs> from_env();

  fs::path config() const;
  fs::path data() const;
  std::vector<fs::path> all_data_dirs() const;
  std::vector<fs::path> bin_dirs() const;
  // Copilot's own folder (COPILOT_HOME, else home/.copilot).
  fs::path copilot() const;
  // A table location: "/abs" under root, any other text under home, except
  // that ".config/rel" follows XDG_CONFIG_HOME to config()/rel and
  // ".copilot/rel" follows COPILOT_HOME to copilot()/rel.
  fs::path locate(std::string_view where) const;
};

// One AI app that lists MCP servers in a JSON configuration file.
struct Client {
  std::string_view id;
  std::string_view name;
  std::string_view file;         // relative to home (see Dirs::locate)
  std::string_view servers_key;  // top-level member holding the servers
  // Locations, or "bin:name" (an executable on the search path) or
  // "desktop:name.desktop" (a desktop entry in the XDG data folders).
  std::span<const std::string_view> markers;
  int shape;  // 0, 1 or 2: see entry()

  fs::path path(const Dirs& dirs) const;
  bool installed(const Dirs& dirs) const;
  // 0 connected, 1 installed but not connected, 2 not installed.
  int state(const Dirs& dirs) const;
  // The server entry for this app, starting `cli mcp`.
  nlohmann::ordered_json entry(const fs::path& cli) const;
};

// The five apps, in the order they are listed.
std::span<const Client> clients();
// The app whose id is exactly `id`.
std::optional<Client> client(std::string_view id);

// The name of our member inside the servers object.
inline constexpr std::string_view server_name = "corvane";

// A path to the command-line tool that stays valid, links followed: `exe`
// itself when it runs from an app bundle in root's or home's "Applications"
// folder, or when it is the `corvane` in /usr/local/bin, /usr/bin or
// ~/.local/bin; else the first "Corvane.app/Contents/MacOS/corvane" in those
// Applications folders, then the first of the bin folders holding a regular
// file `corvane`. Nothing when `exe` cannot be resolved.
std::optional<fs::path> stable_cli(const fs::path& exe, const Dirs& dirs);

struct Refused {
  std::string said;                    // translated sentence
  std::string file;                    // the configuration file's path
  std::optional<std::string> snippet;  // text to paste by hand
  // `said`, and with a snippet a blank line and the snippet.
  std::string text() const;
};
struct Unchanged {};
struct Changed {
  std::optional<fs::path> backup;  // none when the file was created
};
using Outcome = std::variant<Unchanged, Changed, Refused>;

// With an entry, connects (adds or updates `corvane`); without, disconnects.
// `cli` is kept for callers that build the entry themselves.
Outcome apply(const Client& client, const Dirs& dirs,
              const std::optional<nlohmann::ordered_json>& entry, const fs::path& cli);

// {servers_key: {"corvane": entry}} as JSON indented by two spaces.
std::string snippet(std::string_view servers_key, const nlohmann::ordered_json& entry);

// --- Reading and editing configuration text -------------------------------

// Reads JSON with comments and trailing commas. An empty or blank text is an
// empty object. The error is the reason, translated, for "{why}".
Expected<nlohmann::json, std::string> read_config(std::string_view text);

// The offset of the next byte that is neither blank nor inside a comment.
std::size_t skip_blank(std::string_view text, std::size_t offset);

struct Member {
  std::optional<std::string> key;  // none when the key is not a valid string
  std::size_t key_start = 0;       // the key's opening quote
  std::size_t value_start = 0;
  std::size_t value_end = 0;  // just after the value
};
// The members of the object whose "{" is at `open`, as found in the text.
std::vector<Member> members(std::string_view text, std::size_t open);

// Puts `member` first in the object whose "{" is at `open`, laid out like
// its neighbours.
std::string insert_first(std::string_view text, std::size_t open, bool has_members,
                         std::string_view member);

// Cuts the `corvane` member out of the servers object with its comma (and
// its lines when it stands alone on them). Nothing when there is none.
std::optional<std::string> remove(std::string_view text, std::string_view servers_key);

// Cuts every `corvane` member of the servers object but the last (the one
// a JSON reader keeps), so that no stale copy stays behind for readers that
// keep the first. Nothing when there is at most one.
std::optional<std::string> drop_duplicates(std::string_view text, std::string_view servers_key);

// --- Files --------------------------------------------------------------

// Replaces `path` by `bytes` in one rename, through a hidden temporary
// sibling created new (a link planted at its name is never followed). With
// `expected`, fails unless the file still holds that text just before the
// rename. The error is a text for "{e}".
Expected<void, std::string> write_safely(const fs::path& path, std::string_view bytes,
                                         const std::optional<std::string>& expected);

// Copies `text` into a new file beside `path` named after it and the local
// time `when`, with the given permission bits; a second copy in the same
// second gets "-2", then "-3"... Never overwrites. Answers the copy's path.
Expected<fs::path, std::string> back_up(const fs::path& path, std::string_view text,
                                        unsigned mode, std::time_t when);

// Removes the earlier copies that back_up made of `path` (regular files
// named as it names them), all but `keep`: one copy, the newest, stays.
void prune_backups(const fs::path& path, const fs::path& keep);

// --- Apps configured by their own command-line tools ---------------------

// The command that registers `cli mcp` with "claude" or "codex"; nothing for
// any other word.
std::optional<std::vector<std::string>> tool_command(std::string_view word, const fs::path& cli);

// How Claude Code's user settings (".claude.json" in CLAUDE_CONFIG_DIR, else
// in home) list our server: not at all (or unreadably), as `cli mcp`
// exactly, or as something else (the tool moved). Its tool refuses to add a
// name it already has.
enum class Listed { No, Same, Other };
Listed claude_lists(const Dirs& dirs, const fs::path& cli);
// The command that takes our server out of Claude Code's user settings.
std::vector<std::string> claude_remove_command();

// Starts argv[0] found on PATH with argv as it stands (no shell), standard
// streams inherited, and waits. Answers its exit status (128 + the signal
// when killed) or the system's error text when it could not start.
Expected<int, std::string> run_program(const std::vector<std::string>& argv);

}  // namespace connect
