// The days whose page mentions a label, read from the store on its
// connection's thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace store {
class Store;
}

namespace labels {

// The dates whose page mentions "#label" in any case, in date order. A coarse
// filter: a longer label with the same beginning, or a mention inside code,
// also matches.
store::Result<std::vector<std::string>> days_with_labels(store::Store& store,
                                                         std::string_view label);

}  // namespace labels
