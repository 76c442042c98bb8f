// The retry loop around every request to Google: up to the policy's number
// of tries, waiting between them with exponential backoff and full jitter,
// or as long as Google asked (capped by the largest wait).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "core/base/error.h"
#include "google/policy.h"
#include "google/refusal.h"

namespace google {

// One try, given its number from 0; answers its verdict.
using Try = std::function<Verdict(std::uint32_t i)>;

// The final answer, or the error kept from the last try.
store::Result<Answer> retry(const Policy& policy, const Try& attempt);

// Sends the same request on every try and classifies it.
store::Result<Answer> send_with_retry(const Policy& policy, Client& client, std::string_view method,
                                      std::string_view url, const Headers& headers,
                                      std::span<const std::uint8_t> body, std::size_t limit);

// The wait before try i + 1 after try i asked to be retried: Google's
// seconds when given, else a random share of first wait x 2^min(i, 10),
// both capped by the largest wait. A failing random source waits nothing.
std::chrono::microseconds wait_before_next(const Policy& policy, std::uint32_t i, std::optional<std::uint64_t> after);

}  // namespace google
