// The argument conventions every subcommand shares: options before the
// first "--", flags found by exact text, joined text and popped last
// arguments.
#include <algorithm>

#include "cli/cli.h"
#include "core/base/dates.h"

namespace cli {

// Reads a subcommand's words by editing one shared Args vector in place: an option that is found
// is removed with its value, so what stays behind is the text or the reference. Order matters:
// take_option has to pull out the known options before reject_unknown_options runs, because that
// check refuses a remaining word that starts with "--" and then removes the first "--" itself.
// With that separator gone, take_option would read the words behind it as options.
Error said(std::string text) { return Error::message(std::move(text)); }

std::optional<std::size_t> dashdash_position(const Args& args) {
  auto at = std::find(args.begin(), args.end(), "--");
  if (at == args.end()) return std::nullopt;
  return static_cast<std::size_t>(at - args.begin());
}

bool asks_for_help(const Args& args) {
  const auto end = args.begin() + static_cast<std::ptrdiff_t>(dashdash_position(args).value_or(args.size()));
  return std::any_of(args.begin(), end, [](const std::string& a) { return a == "--help" || a == "-h"; });
}

std::optional<std::size_t> literal_position(const Args& args) {
  auto at = std::find(args.begin(), args.end(), "--literal");
  if (at == args.end()) return std::nullopt;
  return static_cast<std::size_t>(at - args.begin());
}

Result<std::optional<std::string>> take_option(Args& args, std::string_view name, std::string_view alias) {
  const std::size_t end = dashdash_position(args).value_or(args.size());
  for (std::size_t i = 0; i < end; ++i) {
    // An empty alias means there is none; without this test an empty argument would match it.
    if (args[i] != name && (alias.empty() || args[i] != alias)) continue;
    // The value too must lie before the separator: {"-d", "--"} is an error, and args stays
    // untouched.
    if (i + 1 >= end) return said(args[i] + " needs a value.");
    std::string value = std::move(args[i + 1]);
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i + 2));
    return std::optional<std::string>(std::move(value));
  }
  return std::optional<std::string>();
}

Result<std::string> date_option(Args& args) {
  auto value = take_option(args, "-d", "--date");
  if (!value) return value.error();
  return date_of(value->value_or("today"));
}

Result<std::optional<std::int64_t>> minutes_option(Args& args) {
  auto value = take_option(args, "--minutes");
  if (!value) return value.error();
  if (!*value) return std::optional<std::int64_t>();
  auto n = parse_id(**value);
  if (!n) return said("\"" + **value + "\" is not a number of minutes.");
  return std::optional<std::int64_t>(*n);
}

Result<std::vector<std::string>> label_options(Args& args) {
  // Each round takes the first label left, under either spelling, so the names keep the order they
  // were typed in.
  std::vector<std::string> names;
  for (;;) {
    auto value = take_option(args, "--label", "-l");
    if (!value) return value.error();
    if (!*value) break;
    names.push_back(std::move(**value));
  }
  // This also removes the separator, so a caller has to take its other options before calling
  // label_options.
  if (auto ok = reject_unknown_options(args); !ok) return ok.error();
  return names;
}

Status reject_unknown_options(Args& args) {
  const auto dashdash = dashdash_position(args);
  const std::size_t end = dashdash.value_or(args.size());
  for (std::size_t i = 0; i < end; ++i) {
    // A single dash passes as text, as in "-x". The bare "--" cannot get here, since end stops at
    // the first one.
    if (args[i].size() >= 2 && args[i].starts_with("--"))
      return said("Unknown option \"" + args[i] + "\". To use it as text, write -- before it.");
  }
  if (dashdash) args.erase(args.begin() + static_cast<std::ptrdiff_t>(*dashdash));
  return {};
}

bool has_strip(const Args& args) { return std::find(args.begin(), args.end(), "--strip") != args.end(); }
bool has_yes(const Args& args) { return std::find(args.begin(), args.end(), "--yes") != args.end(); }

void drop_yes(Args& args) { std::erase(args, "--yes"); }

std::string joined(const Args& args) {
  std::string text;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += ' ';
    text += args[i];
  }
  return text;
}

std::optional<std::string> pop_last(Args& args) {
  if (args.empty()) return std::nullopt;
  std::string last = std::move(args.back());
  args.pop_back();
  return last;
}

}  // namespace cli
