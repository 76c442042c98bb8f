// The two JSON value types the code uses are instantiated once, in
// json_once.cpp, instead of in every file that reads or writes JSON: a file
// that sees these declarations (the test programs see them first of all)
// compiles only the templates it adds. Inline members are still inlined.
#pragma once

#include <nlohmann/json.hpp>

extern template class nlohmann::basic_json<>;
extern template class nlohmann::basic_json<nlohmann::ordered_map>;
