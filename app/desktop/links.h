// Deep links of the "corvane" scheme and the app's identity on the bus.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app::desktop {

// What opening `urls` asks the main page to do: "today" when any of them
// is "corvane" with the host exactly "today", "new-today" for any other
// "corvane" link (another host, or none), "" when none is of the scheme.
std::string link_action(const std::vector<std::string>& urls);

// The GApplication id of the app for `group`: the bundle id, followed by
// the group as one more element when the group is not already its last
// one, so every group is its own single instance. Characters a bus name
// cannot carry become "_".
std::string application_id(std::string_view bundle, std::string_view group);

}  // namespace app::desktop
