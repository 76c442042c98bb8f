// The subcommands `connect` and `disconnect`.
#include "cli/connect_app.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <variant>
#include <vector>

#include "cli/commands.h"
#include "cli/print.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

// Goes between the app's name and the rest of change_line's sentence, which may be " already.
// Nothing changed." or ". Made ...", so it has no full stop of its own.
constexpr std::string_view kConnected = "is connected";
constexpr std::string_view kDisconnected = "is disconnected";

// The match is exact, case included. It is asked before connect::client, because these two words
// are added by hand in connect_usage and print_all_clients and are not among connect::clients().
bool own_tool(std::string_view word) { return word == "claude" || word == "codex"; }

Result<connect::Dirs> dirs_from_env() {
  auto dirs = connect::Dirs::from_env();
  if (!dirs) return said("HOME is not set.");
  return std::move(*dirs);
}

// The running program's own path, as the system knows it.
Result<fs::path> own_path() {
  std::error_code ec;
  // The link gives the file that really runs, not the symbolic link it was started through. With
  // ~/.local/bin/corvane linking to a build folder this is the path in the build folder, so
  // stable_path still has to look for the installed one.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Error::file(ec.value());
  return exe;
}

Status print_all_clients(const connect::Dirs& dirs) {
  // The two rows are padded by hand to the columns of print_clients, 16 characters for the word
  // and 26 for the name. The last row has no line feed because print_line adds it.
  return print_line(print_clients(connect::clients(), dirs) +
                    "claude          Claude Code               corvane connect claude\n"
                    "codex           Codex                     corvane connect codex");
}

Status run_tool(std::string_view word, const std::vector<std::string>& argv) {
  auto status = connect::run_program(argv);
  // A program that could not be started and one that ran and failed are told apart: the first has
  // an error text, the second an exit status other than 0.
  if (!status) return said("Could not run " + std::string(word) + ": " + status.error());
  if (*status != 0) return said(std::string(word) + " did not accept the server; its message is above.");
  return {};
}

// Claude Code and Codex keep their own lists: their tools add us. Claude
// Code's refuses a name it has already, so its list is looked at first:
// our entry as it should be is left alone, an old one (the tool moved) is
// taken out before the new one goes in.
Status run_own_tool(std::string_view word, const connect::Dirs& dirs) {
  auto cli_path = stable_path(dirs);
  if (!cli_path) return cli_path.error();
  auto argv = connect::tool_command(word, *cli_path);
  // None means tool_command does not know the word, so a word added to own_tool needs a command
  // there too, or it ends in the usage line.
  if (!argv) return said(connect_usage());
  if (word == "claude") {
    switch (connect::claude_lists(dirs, *cli_path)) {
      case connect::Listed::Same:
        // The empty path is never shown: change_line does not read `file` for Unchanged.
        return report_change("Claude Code", kConnected, connect::Unchanged{}, fs::path());
      case connect::Listed::Other:
        // A removal that fails ends the run here, before the new entry is tried.
        if (auto removed = run_tool(word, connect::claude_remove_command()); !removed) return removed;
        break;
      case connect::Listed::No:
        break;
    }
  }
  return run_tool(word, *argv);
}

// With an `entry` the server is put in, without one it is taken out; disconnecting passes an empty
// `cli_path` as well.
Status apply_and_report(const connect::Client& client, const connect::Dirs& dirs,
                        const std::optional<nlohmann::ordered_json>& entry, const fs::path& cli_path,
                        std::string_view verb) {
  connect::Outcome outcome = connect::apply(client, dirs, entry, cli_path);
  // A refusal leaves as an error, while the other outcomes are printed as the result.
  if (const auto* refused = std::get_if<connect::Refused>(&outcome)) return said(refused->text());
  return report_change(client.name, verb, outcome, client.path(dirs));
}

Status connect_one(std::string_view word, const connect::Dirs& dirs) {
  // Comes first because the list needs no installed tool: stable_path is not asked.
  if (word == "--list") return print_all_clients(dirs);
  if (own_tool(word)) return run_own_tool(word, dirs);
  auto client = connect::client(word);
  if (!client) return said(connect_usage());
  // Looked up only once the word is known, so a misspelt word gets the usage line even where the
  // tool is not installed.
  auto cli_path = stable_path(dirs);
  if (!cli_path) return cli_path.error();
  return apply_and_report(*client, dirs, client->entry(*cli_path), *cli_path, kConnected);
}

std::string disconnect_usage() {
  std::string line = connect_usage();
  std::string out;
  std::string_view rest = line;
  for (std::size_t at; (at = rest.find("connect")) != std::string_view::npos;) {
    out.append(rest.substr(0, at)).append("disconnect");
    // 7 is the length of "connect". The search goes on behind the word just copied, so the
    // "disconnect" written to `out` is not looked at again.
    rest.remove_prefix(at + 7);
  }
  return out.append(rest);
}

}  // namespace

std::string connect_usage() {
  std::string ids;
  // Each id brings its own "|", so "claude|codex" can follow directly: "zed|gemini|" becomes
  // "zed|gemini|claude|codex".
  for (const connect::Client& c : connect::clients()) ids.append(c.id).append("|");
  return "Use: corvane connect " + ids + "claude|codex, or corvane connect --list";
}

Result<fs::path> stable_path(const connect::Dirs& dirs) {
  auto exe = own_path();
  if (!exe) return exe.error();
  if (auto found = connect::stable_cli(*exe, dirs)) return *found;
  return said("Corvane is not installed. Put corvane in ~/.local/bin or /usr/local/bin, then run this from there.");
}

std::string change_line(std::string_view name, std::string_view verb, const connect::Outcome& outcome,
                        const fs::path& file) {
  std::string who = std::string(name) + " " + std::string(verb);
  if (std::holds_alternative<connect::Unchanged>(outcome)) return who + " already. Nothing changed.";
  if (const auto* changed = std::get_if<connect::Changed>(&outcome)) {
    // No backup means there was no file before, hence "Made" and not "Changed".
    if (!changed->backup) return who + ". Made " + file.string() + ". Restart " + std::string(name) + ".";
    return who + ". Changed " + file.string() + "; the old one is " + changed->backup->string() + ". Restart " +
           std::string(name) + ".";
  }
  return std::get<connect::Refused>(outcome).text();
}

Status report_change(std::string_view name, std::string_view verb, const connect::Outcome& outcome,
                     const fs::path& file) {
  return print_line(change_line(name, verb, outcome, file));
}

Status connect_command(Args& args) {
  auto dirs = dirs_from_env();
  if (!dirs) return dirs.error();
  if (args.size() == 1) return connect_one(args[0], *dirs);
  std::string text = connect_usage();
  // Without an installed tool the hint is left out and its error dropped: the usage line is still
  // printed as a success.
  if (auto found = stable_path(*dirs))
    text += "\n\nOther MCP apps: add a stdio server with this command:\n  " + found->string() + " mcp";
  return print_line(text);
}

Status disconnect_command(Args& args) {
  auto dirs = dirs_from_env();
  if (!dirs) return dirs.error();
  // Unlike a bare `connect`, which prints its help and succeeds, this is an error.
  if (args.size() != 1) return said(disconnect_usage());
  const std::string& word = args[0];
  // Only tells the user the command; nothing is started here.
  if (own_tool(word)) return said("Run: " + word + " mcp remove corvane");
  auto client = connect::client(word);
  if (!client) return said(disconnect_usage());
  return apply_and_report(*client, *dirs, std::nullopt, fs::path(), kDisconnected);
}

}  // namespace cli
