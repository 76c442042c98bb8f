// The place search behind the task dialog: the query goes to the system's
// map search and its answer comes back as places the pages may show. The
// answer is outside input: each place is read strictly and then judged by
// place::check like any place the user sets, and one it refuses is left
// out, as its link would otherwise reach the pages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/commands/shell.h"
#include "core/base/expected.h"
#include "core/rules/place.h"

namespace app {

// A query longer than this, trimmed, is not searched.
inline constexpr std::size_t kLongestPlaceQuery = 300;

// The places found for `query` (trimmed of white space); none for a blank
// or over-long query, without asking the platform. Fails when the query
// holds a NUL character or the platform's answer is not a list of places.
Expected<std::vector<place::Place>, std::string> find_places(Platform& platform, std::string_view query);

}  // namespace app
