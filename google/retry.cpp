/*
 * Runs a try again and again until it gives an answer, must stop, or has used up the policy's
 * tries. The caller's function does the work and returns a verdict; the loop acts on it and takes
 * the length of each pause from wait_before_next. Pauses go through sleep_for, so tests can record
 * them.
 */
#include "google/retry.h"

#include <algorithm>
#include <array>

#include "core/sync/keys/crypt.h"
#include "google/seams.h"

namespace google {

using std::chrono::microseconds;

namespace {

microseconds to_micros(std::chrono::nanoseconds d) {
  return std::max(microseconds(0), std::chrono::duration_cast<microseconds>(d));
}

}  // namespace

microseconds wait_before_next(const Policy& policy, std::uint32_t i, std::optional<std::uint64_t> after) {
  const microseconds largest = to_micros(policy.largest_wait);
  if (after) {
    // Compared in whole seconds before multiplying, so a huge value cannot overflow: with a
    // largest wait of 20 s, 21 gives 20 s.
    const auto limit = static_cast<std::uint64_t>(largest.count()) / 1000000;
    return *after > limit ? largest : microseconds(static_cast<std::int64_t>(*after) * 1000000);
  }
  // Doubling stops at the largest wait, so no power of two can overflow.
  microseconds cap = to_micros(policy.first_wait);
  // From 0.5 s with a largest wait of 20 s, i = 3 gives 4 s, and i = 6 reaches 32 s, cut to 20 s
  // below.
  for (std::uint32_t k = 0; k < std::min<std::uint32_t>(i, 10) && cap < largest; ++k) cap *= 2;
  cap = std::min(cap, largest);
  std::array<std::uint8_t, 2> r{};
  if (!corvane::sync::crypt::random_fill(r)) return microseconds(0);
  const std::uint64_t share = static_cast<std::uint64_t>(r[0]) << 8 | r[1];
  return microseconds(static_cast<std::int64_t>(share * static_cast<std::uint64_t>(cap.count()) / 65535));
}

store::Result<Answer> retry(const Policy& policy, const Try& attempt) {
  // A policy of zero attempts still makes one try, so there is always a verdict to return.
  const std::uint32_t tries = std::max<std::uint32_t>(policy.attempts, 1);
  for (std::uint32_t i = 0;; ++i) {
    Verdict v = attempt(i);
    if (auto* answer = std::get_if<Answer>(&v)) return std::move(*answer);
    if (auto* stop = std::get_if<Stop>(&v)) return std::move(stop->error);
    auto& again = std::get<Retry>(v);
    if (i + 1 >= tries) return std::move(again.error);
    const microseconds wait = wait_before_next(policy, i, again.after);
    if (wait.count() > 0) sleep_for(wait);
  }
}

store::Result<Answer> send_with_retry(const Policy& policy, Client& client, std::string_view method,
                                      std::string_view url, const Headers& headers,
                                      std::span<const std::uint8_t> body, std::size_t limit) {
  return retry(policy, [&](std::uint32_t) { return classify(send(client, method, url, headers, body, limit)); });
}

}  // namespace google
