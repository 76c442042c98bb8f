// Argument readers of the MCP tools. Their sentences are English whatever
// the language: the server always speaks English to the assistant.
#include "cli/mcp_args.h"

#include "cli/cli.h"
#include "core/base/dates.h"

namespace cli {
namespace {

using json = nlohmann::json;

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

// A JSON integer that fits a signed 64-bit number; floats (even 3.0) and
// numbers past 2^63 - 1 are not.
std::optional<std::int64_t> whole(const json& v) {
  // The JSON parser stores a literal without a minus sign as unsigned, and is_number_integer() is
  // true for both kinds. So -5 is taken here, while 45 goes on to the unsigned branch.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // The bound is tested before the cast: 9223372036854775808 is one past INT64_MAX and would
    // otherwise come out as a negative number.
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

}  // namespace

const json* arg(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return nullptr;
  // Points into `args`, so it may be used only while that object lives and stays unchanged.
  return &*it;
}

store::Result<std::string> req_str(const json& args, std::string_view key) {
  const json* v = arg(args, key);
  if (!v) return said(quoted(key) + " is required.");
  if (!v->is_string()) return said(quoted(key) + " must be a string.");
  return v->get<std::string>();
}

store::Result<std::optional<std::string>> opt_str(const json& args, std::string_view key) {
  const json* v = arg(args, key);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return said(quoted(key) + " must be a string.");
  return std::optional<std::string>(v->get<std::string>());
}

store::Result<std::string> day_arg(const json& args, std::string_view key) {
  auto word = opt_str(args, key);
  if (!word) return std::move(word).error();
  // The default goes through the same resolver as a given word, so the result is a date in both
  // cases. An empty string counts as given and is handed on as it is.
  return store::resolve_date(word->value_or("today"));
}

store::Result<bool> flag_arg(const json& args, std::string_view key) {
  const json* v = arg(args, key);
  if (!v) return true;
  if (!v->is_boolean()) return said(quoted(key) + " must be true or false.");
  return v->get<bool>();
}

store::Result<std::optional<std::int64_t>> opt_minutes(const json& args) {
  const json* v = arg(args, "minutes");
  if (!v) return std::optional<std::int64_t>();
  // Sign and size are not judged here: -5 is passed on as -5.
  if (auto n = whole(*v)) return std::optional<std::int64_t>(*n);
  return said("\"minutes\" must be a whole number.");
}

store::Result<std::int64_t> minutes_arg(const json& args) {
  auto m = opt_minutes(args);
  if (!m) return std::move(m).error();
  return m->value_or(30);
}

store::Result<std::int64_t> id_arg(const json& args) {
  const json* v = arg(args, "id");
  if (!v) return said("\"id\" is required.");
  if (auto n = whole(*v)) return *n;
  return said("\"id\" must be a whole number.");
}

store::Result<std::vector<std::string>> text_list(const json& args, std::string_view key, std::string_view message) {
  const json* v = arg(args, key);
  // An absent list gets the same message as one of the wrong type, so a caller that allows absence
  // must test for it first.
  if (!v || !v->is_array()) return said(std::string(message));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const json& item : *v) {
    // One item of another type refuses the whole list; the texts gathered so far are dropped.
    if (!item.is_string()) return said(std::string(message));
    out.push_back(item.get<std::string>());
  }
  return out;
}

store::Result<std::vector<std::string>> labels_arg(const json& args) {
  // Has to come before text_list, which answers an absent list with an error.
  if (!arg(args, "labels")) return std::vector<std::string>();
  return text_list(args, "labels", "\"labels\" must be a list of strings.");
}

bool any_given(const json& args, std::initializer_list<std::string_view> keys) {
  // Types are not looked at, so a member of the wrong type still counts as given.
  for (std::string_view k : keys)
    if (arg(args, k)) return true;
  return false;
}

}  // namespace cli
