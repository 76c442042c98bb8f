// The entry of `corvane` and the dispatcher: language, the words that need
// no database, then the store, today's routine tasks and one subcommand.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "cli/commands.h"
#include "core/base/l10n.h"
#include "core/base/dates.h"
#include "core/store/store.h"
#include "core/sync/open_store.h"
#include "core/base/utf8.h"

namespace cli {
namespace {

using StoreCommand = Status (*)(store::Store&, Args&);

struct Family {
  std::string_view word;
  StoreCommand run;
};

constexpr Family kFamilies[] = {
    {"focus", focus_command},     {"routines", routines_command}, {"routine", routine_command},
    {"labels", labels_command},   {"label", label_command},       {"removed", removed_command},
    {"export", export_command},   {"sync", sync_command},
};

// The words served without opening the store; nothing when `word` is
// another.
std::optional<Status> storeless(std::string_view word, Args& args) {
  if (word == "help" || word == "-h" || word == "--help") return print_line(help_text());
  if (word == "--version" || word == "-V") return print_line(kVersion);
  if (word == "connect") return connect_command(args);
  if (word == "disconnect") return disconnect_command(args);
  if (word == "restore-backup") {
    if (args.size() != 1) return Status(said("Use: corvane restore-backup FILE"));
    if (auto ok = restore_backup_command(path_argument(args[0])); !ok) return ok;
    return print_line("Restored. What was here before is the newest file in Backups.");
  }
  if (word == "backup") {
    auto copy = store::backup();
    if (!copy) return Status(copy.error());
    if (!*copy) return print_line("Nothing to back up yet.");
    return print_line("Backed up to " + (*copy)->string());
  }
  return std::nullopt;
}

Status with_store(std::string_view word, Args& args) {
  auto path = store::default_path();
  if (!path) return path.error();
  auto opened = corvane::sync::open_store(*path);
  if (!opened) return opened.error();
  store::Store& db = *opened;
  if (auto ok = db.hand_out(store::today(), true, std::nullopt); !ok) {
    (void)write_error("Routines were not added: " + ok.error().text() + "\n");
  }
  if (is_day_word(word)) return day_command(word, db, args);
  for (const Family& family : kFamilies)
    if (family.word == word) return family.run(db, args);
  return said("Unknown command \"" + std::string(word) + "\". Run: corvane help");
}

// Every word the dispatcher serves after the first argument.
bool is_subcommand(std::string_view word) {
  constexpr std::string_view kStoreless[] = {"connect", "disconnect", "restore-backup", "backup", "mcp"};
  if (is_day_word(word)) return true;
  for (const Family& family : kFamilies)
    if (family.word == word) return true;
  return std::find(std::begin(kStoreless), std::end(kStoreless), word) != std::end(kStoreless);
}

bool is_broken_pipe(const Error& e) { return e.kind() == Error::Kind::File && e.db_code() == EPIPE; }

// The places in `args` (after the command word) that name a file or a
// folder, which are passed on as the bytes typed.
std::vector<std::size_t> path_places(std::string_view word, const Args& args) {
  std::vector<std::size_t> places;
  if (word == "restore-backup") places.push_back(0);
  if (word == "export") {
    const auto end = static_cast<std::size_t>(std::find(args.begin(), args.end(), "--") - args.begin());
    for (std::size_t i = 0; i + 1 < args.size() && i < end; ++i)
      if (args[i] == "--to") places.push_back(i + 1);
  }
  return places;
}

// One subcommand, its output in `charset` (none: UTF-8).
Status run_in(Args args, std::optional<std::string> charset) {
  if (args.empty()) return print_line(help_text());
  if (auto refused = refuse_unconverted({args.front()}, {})) return *refused;
  const std::string word = args.front();
  args.erase(args.begin());
  if (auto refused = refuse_unconverted(args, path_places(word, args))) return *refused;
  // Asking a command for its usage runs nothing of it: not the server, not
  // the store, not a file written.
  if (is_subcommand(word) && asks_for_help(args)) return print_line(usage_of(word));
  // The server answers in English: it runs before the language is read.
  if (word == "mcp") return mcp_command();
  l10n::set_from_env();
  set_output_charset(std::move(charset));
  if (auto done = storeless(word, args)) return *done;
  return with_store(word, args);
}

}  // namespace

Status run_command(Args args) { return run_in(std::move(args), locale_charset()); }

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  Args args;
  // Arguments come in the locale's character set; inside they are UTF-8.
  const std::optional<std::string> charset = locale_charset();
  for (int i = 1; i < argc; ++i) {
    std::optional<std::string> text;
    if (!charset && utf8::valid(argv[i])) text = argv[i];
    if (charset) text = from_charset(argv[i], *charset);
    // Not text in the set: kept as typed, for a path to pass on; as text
    // it is refused once the command is known.
    if (!text) {
      mark_unconverted(argv[i], charset.value_or("UTF-8"));
      text = argv[i];
    }
    args.push_back(std::move(*text));
  }
  // The set is read once: reading it loads the locale's tables.
  auto ok = run_in(std::move(args), charset);
  if (ok) return 0;
  if (is_broken_pipe(ok.error())) return 0;
  (void)write_error(ok.error().text() + "\n");
  return 1;
}

}  // namespace cli
