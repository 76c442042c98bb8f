// The widgets' decoders and everything built from what they accept: the
// first eight bytes are the moment (whole seconds), the rest one answer of
// the core, read as today's answer and as a preview. Whatever decodes must
// give timelines that rise, stay within their bounds and keep every stage
// in 0 to 14, and view models that can be written as JSON.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ext/focus_view.h"
#include "ext/goals_view.h"
#include "ext/timeline.h"
#include "ext/today.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_timeline(const ext::Timeline& tl, std::size_t most, ext::Time now) {
  check(!tl.entries.empty() && tl.entries.size() <= most);
  check(tl.entries.front().date == now);
  for (std::size_t i = 1; i < tl.entries.size(); ++i) check(tl.entries[i - 1].date < tl.entries[i].date);
  check(!(tl.reload < now));
}

void views(const ext::Entry& e) {
  for (auto family : {ext::Family::Small, ext::Family::Medium, ext::Family::Large})
    for (bool bare : {false, true}) {
      const ext::Look look{family, bare, bare};
      const int stage = ext::growth_stage(e);
      check(stage >= 0 && stage <= 14);
      (void)ext::focus_view(e, look, stage * 13).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      (void)ext::goals_view(e, look).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool zone = [] {
    setenv("TZ", "Europe/Warsaw", 1);
    tzset();
    return true;
  }();
  (void)zone;
  if (size < 8) return 0;
  std::int64_t seconds = 0;
  std::memcpy(&seconds, data, 8);
  // Moments the calendar can hold; the widgets never see others.
  const ext::Time now = static_cast<ext::Time>(seconds % 20000000000LL);
  const std::string_view text(reinterpret_cast<const char*>(data) + 8, size - 8);
  auto today = ext::decode_today(text);
  auto preview = ext::decode_preview(text);
  if (!today && !preview) return 0;
  std::optional<ext::Entry> midnight;
  if (today && preview) {
    midnight = ext::preview_entry(now, *today, *preview);
    check(midnight->date > now);
  }
  const auto focus = ext::focus_timeline(now, today, midnight);
  check_timeline(focus, 16, now);
  const auto goals = ext::goals_timeline(now, today, midnight);
  check_timeline(goals, 3, now);
  check(goals.reload <= now + 1800);
  for (const auto& e : focus.entries) views(e);
  for (const auto& e : goals.entries) views(e);
  return 0;
}
