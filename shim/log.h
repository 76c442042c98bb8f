// The shim's diagnostics: one line on standard error, "Corvane: <topic>: <detail>",
// for failures a function's result cannot carry.
#pragma once

#include <string_view>

namespace shim {

void log(std::string_view topic, std::string_view detail);

}  // namespace shim
