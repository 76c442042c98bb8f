// How the three programs end: a dialog on standard output and 0, or a
// sentence on standard error and 1.
#pragma once

#include <ostream>
#include <string_view>

#include "core/base/l10n.h"
#include "ext/perform.h"

namespace ext {

inline int usage(std::ostream& err, std::string_view synopsis) {
  err << l10n::fill("Use: {usage}", {{"usage", synopsis}}) << "\n";
  return 1;
}

inline int said(const Said& s, std::ostream& out, std::ostream& err) {
  if (!s) {
    err << s.error().why << "\n";
    return 1;
  }
  if (!s->empty()) out << *s << "\n";
  return 0;
}

}  // namespace ext
