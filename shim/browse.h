// Opening web links in the user's browser (the Google sign-in's page):
// only http and https links with a host; anything else (file:, a script,
// another program's scheme, an option-like "-x") opens nothing.
#pragma once

#include <string_view>

namespace shim {

bool browsable(std::string_view url);

}  // namespace shim
