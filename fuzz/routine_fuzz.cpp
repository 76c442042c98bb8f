// libFuzzer target for routine rules: reading any text as a rule must not
// crash and must refuse what it cannot hold; a rule read back from its own
// JSON is the same rule; and the next dates of any rule, checked or not,
// are ascending days the rule falls on, found in bounded time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/l10n.h"
#include "core/rules/routine.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The dates a walk finds, tested against the rule itself.
void walk(const routine::Rule& rule, std::size_t salt) {
  const routine::Date from = routine::add_days(rule.start, static_cast<std::int64_t>(salt % 4000) - 200);
  const std::size_t count = 1 + salt % 6;
  const auto found = rule.next(from, count);
  check(found.size() <= count);
  routine::Tally tally(rule);
  for (std::size_t i = 0; i < found.size(); ++i) {
    check(found[i] >= from && found[i] >= rule.start);
    check(!rule.until || found[i] <= *rule.until);
    check(i == 0 || found[i - 1] < found[i]);
    check(rule.matches(found[i]));
    if (!rule.after) check(tally.falls_on(found[i]));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  auto rule = routine::Rule::parse(text);
  if (rule) {
    check(rule->check().ok());
    check(routine::Rule::read(rule->dump()) == *rule);
    for (auto lang : {l10n::Lang::English, l10n::Lang::Polish, l10n::Lang::German}) {
      l10n::set_current(lang);
      check(!rule->describe().empty());
    }
    walk(*rule, size);
  } else if (!parsed.is_discarded() && size <= 4096) {
    // A value that was refused only by the checks is still walked, as the
    // walk must stay bounded for any rule it is handed.
    if (auto unchecked = routine::Rule::from_json(parsed)) walk(*unchecked, size);
  }
  return 0;
}
