// Form bodies, percent-encoding and query values, and the form POST that the
// token endpoint is reached with.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/sync/keys/secret.h"
#include "google/http.h"
#include "google/policy.h"

namespace google {

// Pairs of a form; values may be views of secrets.
using Pairs = std::vector<std::pair<std::string_view, std::string_view>>;

// encode(key) "=" encode(value), joined by "&" in order. A Secret: the
// pairs carry codes, tokens and the client secret.
Secret form(const Pairs& pairs);
// Every byte but A-Z a-z 0-9 - . _ ~ as "%XX" (upper-case hexadecimal).
std::string encode(std::string_view text);
void encode_into(Secret& out, std::string_view text);
// "+" is a space, "%XX" a byte; a "%" without two hexadecimal digits, or a
// result that is not UTF-8, makes the text undecodable.
std::optional<Secret> decode(std::string_view text);
// The one decodable value of `key` in a query; none when absent, repeated
// or undecodable. Pieces whose name is undecodable are skipped.
std::optional<Secret> query_value(std::string_view query, std::string_view key);

// POSTs the form to the token endpoint through the retry loop; answers the
// answer of status 200. "invalid_grant" (400 or 401) asks for a new
// sign-in; any other status is "Google refused the sign-in ({status}).".
// `trusted_ca` as for Client.
store::Result<Answer> post_form(std::string_view url, const Policy& policy, const Pairs& pairs,
                                std::string_view trusted_ca = {});

}  // namespace google
