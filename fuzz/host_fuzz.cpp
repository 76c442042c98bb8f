// libFuzzer target for the command host's line reader and the binder over
// the real command table. Each input is split into lines; every line gets
// exactly one answer line, which must be one valid JSON object with "id"
// and exactly one of "ok" and "err". Bodies are not run: a bound call is
// recorded instead, reading every argument back by the accessor of its
// kind (a kind mix-up would abort).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/commands/binder.h"
#include "app/commands/table.h"
#include "app/host/lines.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Reads every bound argument back, as a body would.
void record(const app::Spec& spec, const app::Args& args) {
  std::size_t seen = 0;
  for (const auto& p : spec.params) {
    switch (p.kind) {
      case app::Kind::Text: seen += args.text(p.key).size(); break;
      case app::Kind::Integer: seen += args.integer(p.key) != 0; break;
      case app::Kind::Unsigned: seen += args.count(p.key) != 0; break;
      case app::Kind::Switch: seen += args.on(p.key); break;
      case app::Kind::Texts: seen += args.texts(p.key).size(); break;
      case app::Kind::Integers: seen += args.integers(p.key).size(); break;
      case app::Kind::Rule: seen += args.rule(p.key).every != 0; break;
      case app::Kind::OptText: seen += args.opt_text(p.key).has_value(); break;
      case app::Kind::OptInteger: seen += args.opt_integer(p.key).has_value(); break;
      case app::Kind::OptSwitch: seen += args.opt_on(p.key).has_value(); break;
      case app::Kind::OptTexts: seen += args.opt_texts(p.key).has_value(); break;
      case app::Kind::OptPlace: seen += args.opt_place(p.key).has_value(); break;
    }
  }
  (void)seen;
}

std::string answer(std::string_view text) {
  auto line = app::host::parse_line(text);
  if (auto* bad = std::get_if<app::host::BadLine>(&line)) {
    return app::host::answer_line(bad->id, app::Answer::error(bad->why));
  }
  if (auto* req = std::get_if<app::host::HostLine>(&line)) return app::host::answer_line(req->id, app::Answer::null());
  auto& call = std::get<app::host::CallLine>(line);
  const app::Spec* spec = app::find_spec(call.call.name);
  if (!spec) return app::host::answer_line(call.id, app::Answer::error(app::unknown_command(call.call.name)));
  auto bound = app::bind(*spec, app::CallArgs{&call.call.args, call.call.repeated});
  if (!bound) return app::host::answer_line(call.id, app::Answer::error(bound.error()));
  record(*spec, *bound);
  return app::host::answer_line(call.id, app::Answer::null());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    auto end = input.find('\n');
    std::string_view text = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    std::string out = answer(text);
    check(out.find('\n') == std::string::npos);
    auto parsed = nlohmann::json::parse(out, nullptr, false);
    check(!parsed.is_discarded() && parsed.is_object());
    check(parsed.contains("id"));
    check(parsed.contains("ok") != parsed.contains("err"));
    check(parsed.size() == 2);
    if (parsed.contains("err")) check(parsed["err"].is_string());
  }
  return 0;
}
