// The app table, where things are on Linux, and connecting or disconnecting
// one app by editing its configuration file.
#include "core/connect/connect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/connect/connect_io.h"
#include "core/base/l10n.h"

namespace connect {
namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Adds, updates or removes one named server entry in the JSON settings of the apps in a fixed
// table, and answers whether an app is installed or connected. `apply` hands over to
// `connect_entry` or `disconnect`, which both find the real file, read it, parse it, make the
// change once in the parsed document and once in the raw text, and go on only if the new text
// parses to that same document. `back_up_and_write` then saves the old bytes before replacing the
// file. `Dirs` turns the table's locations into paths for both the edits and the lookups. Expected
// failures come back as a `Refused`, not as an exception.
const std::string ours_key{server_name};

// Where each app keeps its configuration on Linux, and what shows that it
// is installed: its program on the search path, its desktop entry, or the
// folder it makes on first start.
constexpr std::array<std::string_view, 3> claude_markers = {
    "bin:claude-desktop", "desktop:claude-desktop.desktop", ".config/Claude"};
constexpr std::array<std::string_view, 4> cursor_markers = {
    "bin:cursor", "desktop:cursor.desktop", ".config/Cursor", ".cursor"};
// The file edited for this app lies in Copilot's folder, so that folder or the `copilot` program
// counts as a sign of it just as the editor does.
constexpr std::array<std::string_view, 5> vscode_markers = {
    "bin:code", "desktop:code.desktop", ".config/Code", ".copilot", "bin:copilot"};
constexpr std::array<std::string_view, 5> zed_markers = {
    "bin:zed", "bin:zeditor", "desktop:dev.zed.Zed.desktop", "desktop:zed.desktop", ".config/zed"};
constexpr std::array<std::string_view, 2> gemini_markers = {".gemini", "bin:gemini"};

// The order here is the order `clients()` gives. The last number is the `shape` that
// `Client::entry` reads, and the paths are meant for `Dirs::locate`, so a ".config/" or ".copilot"
// prefix may lead outside home.
const std::array<Client, 5> table = {{
    {"claude-desktop", "Claude Desktop", ".config/Claude/claude_desktop_config.json", "mcpServers",
     claude_markers, 0},
    {"cursor", "Cursor", ".cursor/mcp.json", "mcpServers", cursor_markers, 1},
    {"vscode", "VS Code (GitHub Copilot)", ".copilot/mcp-config.json", "mcpServers", vscode_markers, 2},
    {"zed", "Zed", ".config/zed/settings.json", "context_servers", zed_markers, 0},
    {"gemini", "Gemini CLI", ".gemini/settings.json", "mcpServers", gemini_markers, 0},
}};

// An absolute path from the environment, or nothing (XDG says to ignore
// relative ones).
std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  // An empty value fails here too, since its first character is the terminating zero and not a
  // slash.
  if (!v || *v != '/') return std::nullopt;
  return fs::path(v);
}

// Splits a colon-separated variable and keeps the absolute items in order: "/usr/bin::bin:/bin"
// gives /usr/bin and /bin. An unset variable and one without a usable item both give an empty
// list, which `all_data_dirs` and `bin_dirs` take as the signal to use their defaults.
std::vector<fs::path> env_list(const char* name) {
  std::vector<fs::path> out;
  const char* v = std::getenv(name);
  if (!v) return out;
  std::string_view rest = v;
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::string_view item = rest.substr(0, colon);
    if (item.starts_with('/')) out.emplace_back(item);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

// Joins `rel` below `base` even when it starts with a slash. The slashes must go first, because
// `/` on paths drops the left side when the right one is absolute: "/tmp/r" / "/usr/bin" would be
// just "/usr/bin".
fs::path under(const fs::path& base, std::string_view rel) {
  while (rel.starts_with('/')) rel.remove_prefix(1);
  // Joining an empty path would add a trailing separator, so `base` is returned as it is.
  return rel.empty() ? base : base / rel;
}

// Links are followed, so a link to nothing does not exist here. An error, such as a folder that
// may not be searched, also reads as false instead of throwing.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool executable_in(const std::vector<fs::path>& dirs, std::string_view name) {
  for (const fs::path& d : dirs) {
    fs::path p = d / name;
    struct stat st {};
    // `stat` follows links, so a linked program counts. The regular-file test is needed because
    // folders usually carry execute bits as well; any one of the three execute bits is enough.
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111)) return true;
  }
  return false;
}

// Decides one marker by its prefix: "bin:" is 4 characters and "desktop:" is 8, hence the two
// cuts. "desktop:zed.desktop" is looked for as applications/zed.desktop in each data folder in
// turn; a marker with neither prefix is a location for `Dirs::locate`.
bool marker_exists(std::string_view marker, const Dirs& dirs) {
  if (marker.starts_with("bin:")) return executable_in(dirs.bin_dirs(), marker.substr(4));
  if (marker.starts_with("desktop:")) {
    for (const fs::path& d : dirs.all_data_dirs())
      if (path_exists(d / "applications" / marker.substr(8))) return true;
    return false;
  }
  return path_exists(dirs.locate(marker));
}

// `canonical` needs the whole path to exist, so a missing file gives nothing, just like any other
// failure. `resolve` has to tell those cases apart itself.
std::optional<fs::path> resolved(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The folders where an installed `corvane` stays put, in search order.
std::vector<fs::path> install_dirs(const Dirs& dirs) {
  return {under(dirs.root, "usr/local/bin"), under(dirs.root, "usr/bin"), dirs.home / ".local/bin"};
}

// The folders that hold installed app bundles, the system's first.
std::array<fs::path, 2> app_folders(const Dirs& dirs) {
  return {under(dirs.root, "Applications"), dirs.home / "Applications"};
}

// Whether `p` lies below `folder`, compared by whole path elements.
bool inside(const fs::path& p, const fs::path& folder) {
  auto [f, q] = std::mismatch(folder.begin(), folder.end(), p.begin(), p.end());
  return f == folder.end() && q != p.end();
}

// `real` when it is the tool inside an installed app bundle or an installed
// `corvane`, both compared with links resolved.
std::optional<fs::path> installed_as_run(const fs::path& real, const Dirs& dirs) {
  if (real.string().find(".app/Contents/MacOS/") != std::string::npos) {
    for (const fs::path& d : app_folders(dirs))
      if (auto c = resolved(d); c && inside(real, *c)) return real;
  }
  if (real.filename() == "corvane") {
    for (const fs::path& d : install_dirs(dirs))
      if (auto c = resolved(d); c && real.parent_path() == *c) return real;
  }
  return std::nullopt;
}

// Writes the value on a single line. The `replace` handler puts U+FFFD in place of invalid UTF-8,
// where the default would throw; a path on Linux can hold such bytes.
std::string json_text(const auto& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The key as it must stand in the file, with its quotes and any escapes.
std::string key_text(std::string_view key) { return json_text(json(std::string(key))); }

Refused refuse(std::string said, const fs::path& file, std::optional<std::string> snip = {}) {
  return Refused{std::move(said), file.string(), std::move(snip)};
}

// The file that is read and written: the configuration path with links
// followed, so that a linked file is edited where it lives and the link
// stays. Nothing when the path is a link to nothing.
std::optional<fs::path> resolve(const fs::path& path) {
  if (auto c = resolved(path)) return c;
  std::error_code ec;
  // `canonical` fails for a plain missing file and for a dangling link alike. `symlink_status`
  // looks at the link itself and so separates them: the missing file keeps its path, so that
  // `create` can make it, and the dangling link is given up.
  if (fs::is_symlink(fs::symlink_status(path, ec))) return std::nullopt;
  return path;
}

// Why the parsed file cannot take an edit, or nothing.
std::optional<std::string> unusable(const json& doc, std::string_view key) {
  if (!doc.is_object()) return l10n::fill("it is not a JSON object");
  // A missing servers member is fine, because connecting adds it and disconnecting has nothing to
  // do. Only a member that exists with another type stops the edit.
  auto it = doc.find(std::string(key));
  if (it != doc.end() && !it->is_object())
    return l10n::fill("its \"{key}\" is not an object", {{"key", key}});
  return std::nullopt;
}

std::optional<std::size_t> top_object(std::string_view text) {
  // A UTF-8 byte order mark takes three bytes and is no JSON blank, so the search for the opening
  // brace starts after it.
  std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  std::size_t top = skip_blank(text, start);
  if (top >= text.size() || text[top] != '{') return std::nullopt;
  return top;
}

// Picks the last match because the parser also keeps the last of several equal keys; the text edit
// and the parsed document must mean the same member. The pointer leads into `list` and is good
// only as long as that vector is alive and unchanged.
const Member* last_named(const std::vector<Member>& list, std::string_view key) {
  const Member* found = nullptr;
  for (const Member& m : list)
    if (m.key && *m.key == key) found = &m;
  return found;
}

// The text with the entry added or its value replaced; nothing when the
// text does not have the shape its parse promised.
std::optional<std::string> with_entry(std::string_view text, std::string_view key,
                                      const ordered_json& entry, const std::string& snip) {
  std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  // An empty or blank file, or one with only a byte order mark, has no object to insert into, so
  // the snippet becomes its whole text.
  if (text.find_first_not_of(" \t\n\f\r", start) == std::string_view::npos) return snip;
  auto top = top_object(text);
  if (!top) return std::nullopt;
  std::string value = json_text(entry);
  std::string ours = key_text(server_name) + ": " + value;
  std::vector<Member> outer = members(text, *top);
  const Member* servers = last_named(outer, key);
  // Three cases follow. Without a servers member, a whole one is inserted: `{}` gains
  // `"mcpServers": {"corvane": {...}}`. With one that lacks our entry, only the entry is inserted.
  // With an old entry, only its value is exchanged.
  if (!servers) return insert_first(text, *top, !outer.empty(), key_text(key) + ": {" + ours + "}");
  if (servers->value_start >= text.size() || text[servers->value_start] != '{') return std::nullopt;
  std::vector<Member> inner = members(text, servers->value_start);
  const Member* old = last_named(inner, server_name);
  if (!old) return insert_first(text, servers->value_start, !inner.empty(), ours);
  // Everything before the old value and everything after it is copied byte for byte, so the key,
  // its spacing and nearby comments stay as they were.
  std::string out(text.substr(0, old->value_start));
  return out.append(value).append(text.substr(old->value_end));
}

// Backs up the old text and writes the new one in its place. When
// connecting, a refusal carries the snippet: the user can still add the
// entry by hand.
Outcome back_up_and_write(const fs::path& real, const fs::path& shown, const io::Text& old,
                          const std::string& updated, const std::optional<std::string>& snip) {
  // A file its owner made read-only is a lock, even in a folder where a
  // new file could be renamed over it; root passes every access check, so
  // the write bits are read too.
  if (::access(real.c_str(), W_OK) != 0 || (old.mode & 0222) == 0) {
    // Messages name `shown`, the configuration path before links are followed, while the checks
    // and the write use `real`.
    std::vector<l10n::Arg> args{{"file", shown.string()}, {"server", server_name}};
    std::string said =
        snip ? l10n::fill("{file} is read-only, so Corvane left it as it is. Add this to it yourself:", args)
             : l10n::fill("{file} is read-only, so Corvane left it as it is. Take the \"{server}\" entry out of it "
                          "yourself.",
                          args);
    return refuse(std::move(said), shown, snip);
  }
  // The backup comes first and must succeed, or the file is not touched. It is made from the bytes
  // that were read and parsed earlier, not from a second read, so it matches what the edit was
  // based on.
  auto copy = back_up(real, old.bytes, old.mode, std::time(nullptr));
  if (!copy) {
    std::vector<l10n::Arg> args{{"file", shown.string()}, {"e", copy.error()}};
    std::string said =
        snip ? l10n::fill("Corvane could not back up {file}: {e}. Nothing was changed. Add this to it yourself:",
                          args)
             : l10n::fill("Corvane could not back up {file}: {e}. Nothing was changed.", args);
    return refuse(std::move(said), shown, snip);
  }
  // `Expect::Same` makes the replacement fail if the file no longer holds the bytes the edit
  // started from, for example because the app saved its settings meanwhile. Older backups are
  // pruned only after success, so a failed write costs none of them.
  auto written = io::replace_file(real, updated, io::Expect::Same, old.bytes);
  // The copy just made holds everything the earlier ones could give back.
  if (written) prune_backups(real, *copy);
  if (!written) {
    std::vector<l10n::Arg> args{{"file", shown.string()}, {"e", written.error()}};
    std::string said =
        snip ? l10n::fill("Corvane could not write {file}: {e}. Nothing was changed. Add this to it yourself:",
                          args)
             : l10n::fill("Corvane could not write {file}: {e}. Nothing was changed.", args);
    return refuse(std::move(said), shown, snip);
  }
  return Changed{*copy};
}

// Makes the configuration file for an app that has none yet, with the snippet as its whole text.
// It asks for a sign of the app first, so no settings folder appears for an app that is not there;
// that refusal carries no snippet.
Outcome create(const Client& c, const Dirs& dirs, const fs::path& real, const fs::path& shown,
               const std::string& snip) {
  if (!c.installed(dirs))
    return refuse(l10n::fill("{app} is not installed on this computer.", {{"app", c.name}}), shown);
  std::error_code ec;
  fs::create_directories(real.parent_path(), ec);
  // Starts out as the folder error and is overwritten only when the folders could be made. A
  // failed `create_directories` thus skips the write and still reaches the message below with its
  // own reason.
  Expected<void, std::string> written = fail(l10n::system_error(ec.value()));
  // A file that appears meanwhile is the app's own: never replace it.
  if (!ec) written = io::replace_file(real, snip, io::Expect::Absent);
  if (!written)
    return refuse(l10n::fill("Corvane could not write {file}: {e}. Paste this into it yourself:",
                             {{"file", shown.string()}, {"e", written.error()}}),
                  shown, snip);
  // No backup path, since there was no earlier file.
  return Changed{};
}

// Adds or updates the entry. The snippet is built before anything can fail, so that the refusals
// made here can offer it for pasting.
Outcome connect_entry(const Client& c, const Dirs& dirs, const ordered_json& entry) {
  fs::path shown = c.path(dirs);
  std::string snip = snippet(c.servers_key, entry);
  auto real = resolve(shown);
  if (!real)
    return refuse(l10n::fill("{file} is a link to a file that is not there.", {{"file", shown.string()}}),
                  shown, snip);
  auto old = io::read_text(*real);
  // Only a file that does not exist leads to `create`. Any other read error means something is
  // there, and it must not be taken for an empty configuration.
  if (!old && old.error().missing) return create(c, dirs, *real, shown, snip);
  if (!old)
    return refuse(l10n::fill("Corvane could not read {file}: {e}.",
                             {{"file", shown.string()}, {"e", old.error().text}}),
                  shown, snip);
  auto doc = read_config(old->bytes);
  // Holds the reason from the parser or from `unusable`, and stays empty when the file can be
  // edited. The lines after the check rely on this: `doc` has a value, it is an object, and its
  // servers member is an object or absent.
  std::optional<std::string> why = doc ? unusable(*doc, c.servers_key) : doc.error();
  if (why)
    return refuse(l10n::fill("Corvane left {file} as it is: {why}. Add this to it yourself:",
                             {{"file", shown.string()}, {"why", *why}}),
                  shown, snip);
  // Converted from the ordered type to the plain one, whose comparison ignores the order of keys.
  // An entry in the file with "args" before "command" still counts as equal.
  json want(entry);
  // `[]` adds a null member when the key is absent, which is why the test below asks `is_object`
  // before `contains`. The later assignment turns that null into an object.
  json& servers = (*doc)[std::string(c.servers_key)];
  // A file may hold our member twice; the parse shows only the last one.
  std::optional<std::string> deduped = drop_duplicates(old->bytes, c.servers_key);
  // Nothing needs writing only if the entry is already equal and stands there once. With
  // duplicates the file is rewritten even when the last copy is right.
  if (!deduped && servers.is_object() && servers.contains(ours_key) && servers[ours_key] == want)
    return Unchanged{};
  auto updated = with_entry(deduped ? *deduped : old->bytes, c.servers_key, entry, snip);
  // Through the reference this changes `doc` itself, which now describes the wanted result.
  servers[ours_key] = want;
  // Parses the edited text and compares all of it with `doc`, so an edit that harmed any other
  // member is caught before the file is touched. If there was no edited text, the comparison fails
  // as well.
  auto proof = updated ? read_config(*updated) : Expected<json, std::string>(std::string());
  if (!proof || *proof != *doc)
    return refuse(l10n::fill("Corvane could not edit {file} safely. Add this to it yourself:",
                             {{"file", shown.string()}}),
                  shown, snip);
  // Passes the text as read, not the deduplicated one, because the backup and the check for
  // changes need the file's real contents.
  return back_up_and_write(*real, shown, *old, *updated, snip);
}

// Takes the entry out by the same steps as `connect_entry`. A missing file, a missing servers
// member and a missing entry all count as already done and give `Unchanged`.
Outcome disconnect(const Client& c, const Dirs& dirs) {
  fs::path shown = c.path(dirs);
  auto real = resolve(shown);
  if (!real)
    return refuse(l10n::fill("{file} is a link to a file that is not there.", {{"file", shown.string()}}),
                  shown);
  auto old = io::read_text(*real);
  if (!old && old.error().missing) return Unchanged{};
  if (!old)
    return refuse(l10n::fill("Corvane could not read {file}: {e}.",
                             {{"file", shown.string()}, {"e", old.error().text}}),
                  shown);
  auto doc = read_config(old->bytes);
  std::optional<std::string> why = doc ? unusable(*doc, c.servers_key) : doc.error();
  if (why)
    return refuse(l10n::fill("Corvane left {file} as it is: {why}. Take the \"{server}\" entry out of it yourself.",
                             {{"file", shown.string()}, {"why", *why}, {"server", server_name}}),
                  shown);
  auto servers = doc->find(std::string(c.servers_key));
  // `unusable` has already made sure that an existing servers member is an object.
  if (servers == doc->end() || !servers->contains(ours_key)) return Unchanged{};
  // Only our key goes; the servers object stays in the wanted result even if it is now empty, so
  // the text edit must leave it too.
  servers->erase(ours_key);
  // Every copy of our member goes, not only the one the parse shows.
  std::optional<std::string> deduped = drop_duplicates(old->bytes, c.servers_key);
  // With two copies in the file, `drop_duplicates` cuts the first and `remove` the last. Were one
  // left behind, the proof below would still show the entry and the edit would be refused.
  auto updated = remove(deduped ? *deduped : old->bytes, c.servers_key);
  auto proof = updated ? read_config(*updated) : Expected<json, std::string>(std::string());
  if (!proof || *proof != *doc)
    return refuse(l10n::fill("Corvane could not remove its entry safely. Remove the \"{server}\" entry from {file} yourself.",
                             {{"server", server_name}, {"file", shown.string()}}),
                  shown);
  // Without a snippet, `back_up_and_write` words its refusals for a removal.
  return back_up_and_write(*real, shown, *old, *updated, std::nullopt);
}

}  // namespace

// Each unset or relative variable leaves its member empty, and the accessors below replace an
// empty member with the default at the time of use. `root` keeps its default "/".
std::optional<Dirs> Dirs::from_env() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  Dirs d;
  d.home = home;
  d.config_home = env_path("XDG_CONFIG_HOME").value_or(fs::path());
  d.data_home = env_path("XDG_DATA_HOME").value_or(fs::path());
  d.data_dirs = env_list("XDG_DATA_DIRS");
  d.search_path = env_list("PATH");
  d.copilot_home = env_path("COPILOT_HOME").value_or(fs::path());
  d.claude_config = env_path("CLAUDE_CONFIG_DIR").value_or(fs::path());
  return d;
}

fs::path Dirs::config() const { return config_home.empty() ? home / ".config" : config_home; }
fs::path Dirs::data() const { return data_home.empty() ? home / ".local/share" : data_home; }

// The user's own data folder comes first. A usable XDG_DATA_DIRS replaces the whole list of
// defaults, the Flatpak and Snap folders included.
std::vector<fs::path> Dirs::all_data_dirs() const {
  std::vector<fs::path> out{data()};
  if (!data_dirs.empty()) {
    out.insert(out.end(), data_dirs.begin(), data_dirs.end());
    return out;
  }
  // The XDG defaults, and where Flatpak and Snap put the desktop entries of
  // the apps they install.
  for (std::string_view d : {"usr/local/share", "usr/share", "var/lib/flatpak/exports/share",
                              "var/lib/snapd/desktop"})
    out.push_back(under(root, d));
  out.push_back(data() / "flatpak/exports/share");
  return out;
}

// A search path with at least one absolute folder is used alone; the defaults are not added to it.
std::vector<fs::path> Dirs::bin_dirs() const {
  if (!search_path.empty()) return search_path;
  std::vector<fs::path> out;
  for (std::string_view d : {"usr/local/bin", "usr/bin", "bin", "snap/bin"}) out.push_back(under(root, d));
  out.push_back(home / ".local/bin");
  return out;
}

fs::path Dirs::copilot() const { return copilot_home.empty() ? home / ".copilot" : copilot_home; }

fs::path Dirs::locate(std::string_view where) const {
  if (where.starts_with(".config/")) return under(config(), where.substr(8));
  // The same cut of 8 works for both prefixes: ".config/" is 8 characters with its slash,
  // ".copilot" is 8 without one. So ".copilot/mcp-config.json" leaves "/mcp-config.json", whose
  // slash `under` strips, and ".copilot" alone leaves nothing and gives the folder itself.
  if (where == ".copilot" || where.starts_with(".copilot/")) return under(copilot(), where.substr(8));
  if (where.starts_with('/')) return under(root, where);
  return under(home, where);
}

fs::path Client::path(const Dirs& dirs) const { return dirs.locate(file); }

// One marker that is found is enough, and the search stops there.
bool Client::installed(const Dirs& dirs) const {
  for (std::string_view m : markers)
    if (marker_exists(m, dirs)) return true;
  return false;
}

// The file is asked before the markers, so an app whose file lists our entry is connected even if
// no sign of its installation is found. Only the presence of the entry counts, not its contents. A
// file that cannot be read or parsed falls through to the installed test.
int Client::state(const Dirs& dirs) const {
  if (auto text = io::read_text(path(dirs))) {
    if (auto doc = read_config(text->bytes); doc && doc->is_object()) {
      auto servers = doc->find(std::string(servers_key));
      if (servers != doc->end() && servers->is_object() && servers->contains(ours_key)) return 0;
    }
  }
  return installed(dirs) ? 1 : 2;
}

// Builds the entry in the order its keys will appear in the file. Shape 0 has "command" and
// "args", 1 puts "type" before them, and 2 also adds "tools" after them: {"type": "stdio",
// "command": "/usr/bin/corvane", "args": ["mcp"], "tools": ["*"]}.
ordered_json Client::entry(const fs::path& cli) const {
  ordered_json e = ordered_json::object();
  if (shape >= 1) e["type"] = "stdio";
  e["command"] = cli.string();
  e["args"] = ordered_json::array({"mcp"});
  if (shape == 2) e["tools"] = ordered_json::array({"*"});
  return e;
}

// The span looks into the static table, so it stays valid for the whole run.
std::span<const Client> clients() { return table; }

Listed claude_lists(const Dirs& dirs, const fs::path& cli) {
  const fs::path file = (dirs.claude_config.empty() ? dirs.home : dirs.claude_config) / ".claude.json";
  auto text = io::read_text(file);
  if (!text) return Listed::No;
  auto doc = read_config(text->bytes);
  if (!doc || !doc->is_object()) return Listed::No;
  auto servers = doc->find("mcpServers");
  if (servers == doc->end() || !servers->is_object()) return Listed::No;
  auto ours = servers->find(ours_key);
  if (ours == servers->end()) return Listed::No;
  const json& e = *ours;
  // `value` throws on anything but an object, so that test must stay first. A missing "command" or
  // "args" reads as null and never matches, while a missing "type" counts as "stdio". Other
  // members of the entry are not compared.
  const bool same = e.is_object() && e.value("command", json()) == json(cli.string()) &&
                    e.value("args", json()) == json::array({"mcp"}) &&
                    e.value("type", json("stdio")) == json("stdio");
  return same ? Listed::Same : Listed::Other;
}

// Names the same user scope that `tool_command` uses when it adds the server.
std::vector<std::string> claude_remove_command() {
  return {"claude", "mcp", "remove", "--scope", "user", std::string(server_name)};
}

std::optional<Client> client(std::string_view id) {
  for (const Client& c : table)
    if (c.id == id) return c;
  return std::nullopt;
}

// Looks for a lasting path in order of preference: the running program if it is installed, then an
// app bundle, then a bin folder. Run from /tmp/build/corvane with a copy in /usr/bin and no
// bundle, it answers /usr/bin/corvane, so the entry does not point at a build folder.
std::optional<fs::path> stable_cli(const fs::path& exe, const Dirs& dirs) {
  auto real = resolved(exe);
  if (!real) return std::nullopt;
  if (auto found = installed_as_run(*real, dirs)) return found;
  for (const fs::path& d : app_folders(dirs))
    if (fs::path p = d / "Corvane.app/Contents/MacOS/corvane"; is_regular(p)) return p;
  for (const fs::path& d : install_dirs(dirs))
    if (fs::path p = d / "corvane"; is_regular(p)) return p;
  return std::nullopt;
}

std::string Refused::text() const { return snippet ? said + "\n\n" + *snippet : said; }

// Gives the text to paste, and also the full contents of a file that was missing or blank. The two
// `[]` steps create the nested objects on the way.
std::string snippet(std::string_view servers_key, const ordered_json& entry) {
  ordered_json doc = ordered_json::object();
  doc[std::string(servers_key)][std::string(server_name)] = entry;
  return doc.dump(2, ' ', false, json::error_handler_t::replace);
}

Outcome apply(const Client& client, const Dirs& dirs, const std::optional<ordered_json>& entry,
              const fs::path& /*cli*/) {
  try {
    if (entry) return connect_entry(client, dirs, *entry);
    return disconnect(client, dirs);
  } catch (const std::exception&) {
    // The JSON library throws on values it cannot hold; nothing was written
    // by then, so refuse rather than let it escape.
    fs::path shown = client.path(dirs);
    if (entry) {
      std::optional<std::string> snip;
      try {
        // The entry that caused the first exception may make this throw again; the refusal then
        // goes out without a snippet.
        snip = snippet(client.servers_key, *entry);
      } catch (const std::exception&) {
      }
      return refuse(l10n::fill("Corvane could not edit {file} safely. Add this to it yourself:", {{"file", shown.string()}}), shown, snip);
    }
    return refuse(l10n::fill("Corvane could not remove its entry safely. Remove the \"{server}\" entry from {file} yourself.", {{"server", server_name}, {"file", shown.string()}}), shown);
  }
}

}  // namespace connect
