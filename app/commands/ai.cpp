// Connecting AI apps: which of them read the command-line tool's MCP
// server, and adding or removing its entry in their configuration files
// through the core's connect module. No database is opened.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/commands/args.h"
#include "app/commands/context.h"
#include "app/commands/families.h"
#include "app/commands/table.h"
#include "core/connect/connect.h"
#include "core/base/l10n.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// What a command says besides the list; `text` is always there.
struct Said {
  std::string text;
  bool error = false;
  bool has_snippet = false;  // only a refused connect carries "snippet"
  std::optional<std::string> snippet;
};

const char* state_name(int state) {
  switch (state) {
    case 0:
      return "connected";
    case 1:
      return "not connected";
    default:
      return "not installed";
  }
}

void write_apps(json::Writer& w, const connect::Dirs& dirs) {
  w.begin_array();
  for (const connect::Client& c : connect::clients()) {
    w.begin_object();
    w.field("file", c.path(dirs).string());
    w.field("id", std::string(c.id));
    w.field("name", std::string(c.name));
    w.field("state", std::string(state_name(c.state(dirs))));
    w.end_object();
  }
  w.end_array();
}

Answer answer(const connect::Dirs& dirs, const std::optional<Said>& said) {
  json::Writer w;
  w.begin_object();
  w.key("apps");
  write_apps(w, dirs);
  w.key("said");
  if (said) {
    w.begin_object();
    if (said->error) w.field("error", true);
    if (said->has_snippet) w.key("snippet").text(said->snippet);
    w.field("text", said->text);
    w.end_object();
  } else {
    w.null();
  }
  w.end_object();
  return Answer::value(w);
}

Answer home_not_set() { return Answer::error(l10n::fill("HOME is not set.")); }
Answer no_such_app() { return Answer::error(l10n::fill("No such app.")); }

// The tool to register: the `corvane` shipped beside this program, or an
// installed one, as the core finds a path that stays valid. Where nothing
// ships beside it (a build folder), the running program itself is handed
// on, which the core never registers but which lets it look for an
// installed tool all the same.
std::optional<fs::path> tool(const connect::Dirs& dirs) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  fs::path beside = fs::path(exe).replace_filename("corvane");
  return connect::stable_cli(fs::exists(beside, ec) ? beside : exe, dirs);
}

Said refused(const connect::Refused& r, bool with_snippet) {
  return Said{r.said, true, with_snippet, with_snippet ? r.snippet : std::nullopt};
}

Answer ai_apps(Context&, const Args&) {
  auto dirs = connect::Dirs::from_env();
  if (!dirs) return home_not_set();
  return answer(*dirs, std::nullopt);
}

Answer ai_connect(Context&, const Args& a) {
  auto dirs = connect::Dirs::from_env();
  if (!dirs) return home_not_set();
  auto client = connect::client(a.text("id"));
  if (!client) return no_such_app();
  auto cli = tool(*dirs);
  if (!cli) return answer(*dirs, Said{l10n::fill("Install Corvane first, so the app can find it."), true, false, std::nullopt});
  const std::string app{client->name};
  auto outcome = connect::apply(*client, *dirs, client->entry(*cli), *cli);
  Said said;
  if (std::holds_alternative<connect::Changed>(outcome))
    said.text = l10n::fill("{app} is connected. Restart {app} to use it.", {{"app", app}});
  else if (std::holds_alternative<connect::Unchanged>(outcome))
    said.text = l10n::fill("{app} was already connected.", {{"app", app}});
  else
    said = refused(std::get<connect::Refused>(outcome), true);
  return answer(*dirs, said);
}

Answer ai_disconnect(Context&, const Args& a) {
  auto dirs = connect::Dirs::from_env();
  if (!dirs) return home_not_set();
  auto client = connect::client(a.text("id"));
  if (!client) return no_such_app();
  const std::string app{client->name};
  auto outcome = connect::apply(*client, *dirs, std::nullopt, fs::path());
  Said said;
  if (std::holds_alternative<connect::Changed>(outcome))
    said.text = l10n::fill("{app} is disconnected. Restart {app} to see it gone.", {{"app", app}});
  else if (std::holds_alternative<connect::Unchanged>(outcome))
    said.text = l10n::fill("{app} was not connected.", {{"app", app}});
  else
    said = refused(std::get<connect::Refused>(outcome), false);
  return answer(*dirs, said);
}

}  // namespace

void register_ai_commands(Table& table) {
  table.add("ai_apps", ai_apps);
  table.add("ai_connect", ai_connect);
  table.add("ai_disconnect", ai_disconnect);
}

}  // namespace app
