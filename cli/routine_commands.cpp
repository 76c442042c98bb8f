// corvane routines and corvane routine: listing, adding, changing,
// deleting, pausing and skipping routines. Every change ends with the list.
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/print.h"
#include "core/rules/routine.h"
#include "core/store/day.h"
#include "core/store/store.h"

namespace cli {
namespace {

// The shared refusal for a missing or unknown word and for a wrong number of arguments in add and
// skip; edit answers with a usage line of its own.
Error routine_usage() {
  return said(
      "Use: routine add TEXT RULE [HH:MM], routine edit ID ..., routine delete|pause|resume ID, or routine "
      "skip|unskip ID [DATE]");
}

// Reads the routines afresh from the store, so after a change the printed list shows what was
// saved.
Status print_routines_now(store::Store& store) {
  auto text = print_routines(store);
  if (!text) return text.error();
  return print_line(*text);
}

// add TEXT RULE [HH:MM [MINUTES]]: TEXT is one argument, so a text of
// several words is quoted; anything after MINUTES is ignored.
Status add(store::Store& store, const Args& args) {
  // The word `add` is still args[0], so three arguments are the least that hold TEXT and RULE.
  if (args.size() < 3) return routine_usage();
  auto value = json_of(args[2]);
  if (!value) return value.error();
  auto rule = rule_of(std::move(*value));
  if (!rule) return rule.error();
  std::int64_t minutes = 30;
  // MINUTES can only follow a time: `add Water RULE 08:00 45` has five arguments and gives 45,
  // while with four or fewer the 30 stands.
  if (args.size() >= 5) {
    auto n = integer_of(args[4]);
    if (!n) return n.error();
    minutes = *n;
  }
  std::optional<std::string> at;
  if (args.size() >= 4) at = args[3];
  if (auto saved = store.save_routine(std::nullopt, args[1], *rule, at, minutes); !saved) return saved.error();
  return {};
}

// Each option is taken out of args as it is read, so what is left at the end shows whether
// anything was typed that no option claimed.
Status edit(store::Store& store, Args& args) {
  auto id = routine_id(args);
  if (!id) return id.error();
  auto text = take_option(args, "--text");
  if (!text) return text.error();
  auto rule_text = take_option(args, "--rule");
  if (!rule_text) return rule_text.error();
  std::optional<nlohmann::json> rule;
  // Two layers: the outer result fails when the option can't be read, the inner optional is empty
  // when it was not given.
  if (*rule_text) {
    auto value = json_of(**rule_text);
    if (!value) return value.error();
    rule = std::move(*value);
  }
  auto at = take_option(args, "--at");
  if (!at) return at.error();
  if (*at) *at = off_to_empty(**at);
  auto minutes = minutes_option(args);
  if (!minutes) return minutes.error();
  const bool nothing = !*text && !rule && !*at && !*minutes;
  // With its options taken out, `edit 4 --text Tea` leaves only `edit` and `4`; a third argument
  // is a stray one. An edit that names no field is refused as well, rather than saving the routine
  // unchanged.
  if (args.size() >= 3 || nothing)
    return said("Use: routine edit ID [--text TEXT] [--rule RULE] [--at HH:MM|off] [--minutes N]");
  return edit_routine(store, *id, *text, rule, *at, *minutes);
}

// skip|unskip ID [DATE]: the date is read before the id.
Status skip(store::Store& store, const Args& args, bool skipping) {
  // The word counts too: `skip 4 2024-05-01` is three arguments, the most allowed.
  if (args.size() > 3) return routine_usage();
  auto date = date_of(args.size() >= 3 ? std::string_view(args[2]) : std::string_view("today"));
  if (!date) return date.error();
  auto id = routine_id(args);
  if (!id) return id.error();
  if (skipping) {
    if (auto r = store.skip_routine_day(*id, *date); !r) return r.error();
  } else if (auto r = store.unskip_routine_day(*id, *date); !r) {
    return r.error();
  }
  return {};
}

Status change(store::Store& store, Args& args) {
  if (args.empty()) return routine_usage();
  const std::string word = args[0];
  if (word == "add") return add(store, args);
  if (word == "edit") return edit(store, args);
  if (word == "skip" || word == "unskip") return skip(store, args, word == "skip");
  // Checked before the id is read, so an unknown word gets the usage text and not a complaint
  // about its id.
  if (word != "delete" && word != "pause" && word != "resume") return routine_usage();
  auto id = routine_id(args);
  if (!id) return id.error();
  if (word == "delete") return store.delete_routine(*id);
  // Only pause and resume get this far; resume is the same call with false.
  return store.pause_routine(*id, word == "pause");
}

}  // namespace

Status routines_command(store::Store& store, Args&) { return print_routines_now(store); }

Status routine_command(store::Store& store, Args& args) {
  // A refused change returns before the list is printed. If the change succeeds and the listing
  // then fails, the error is the listing's and the change stays made.
  if (auto changed = change(store, args); !changed) return changed;
  return print_routines_now(store);
}

}  // namespace cli
