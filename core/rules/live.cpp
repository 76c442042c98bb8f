#include "core/rules/live.h"

#include <algorithm>
#include <cstdio>

#include "core/base/l10n.h"

namespace live {
namespace {

constexpr std::int64_t kHalfHour = 1800;

// "M:SS"; never translated.
std::string minutes_seconds(std::int64_t s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  return buf;
}

std::int64_t minutes_up(std::int64_t s) { return (s + 59) / 60; }

}  // namespace

std::string tray(const store::FocusSession& session, std::int64_t now, bool seconds) {
  if (session.paused) {
    const std::int64_t left = session.break_ends.value_or(*session.paused) - now;
    if (left <= 0) return l10n::fill("Break's over");
    if (seconds) return l10n::fill("Break {time}", {{"time", minutes_seconds(left)}});
    return l10n::fill("Break {n} min", {{"n", minutes_up(left)}});
  }
  if (session.open) {
    const std::int64_t elapsed = std::max<std::int64_t>(now - session.started, 0);
    if (seconds) return minutes_seconds(elapsed);
    return l10n::fill("{n} min", {{"n", elapsed / 60}});
  }
  const std::int64_t left = std::max<std::int64_t>(session.ends - now, 0);
  if (seconds) return minutes_seconds(left);
  return l10n::fill("{n} min", {{"n", minutes_up(left)}});
}

std::vector<std::int64_t> break_times(const store::FocusSession& session, std::int64_t now, std::size_t limit) {
  std::vector<std::int64_t> out;
  if (session.paused) return out;
  // The first half-hour mark after now, counted from `since`.
  std::int64_t k = now < session.since ? 1 : (now - session.since) / kHalfHour + 1;
  for (std::int64_t at = session.since + k * kHalfHour; at < session.ends && out.size() < limit; at += kHalfHour)
    out.push_back(at);
  return out;
}

}  // namespace live
