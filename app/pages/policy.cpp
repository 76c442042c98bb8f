#include "app/pages/pages.h"

namespace pages {

namespace {

// Pages reach the app only through the shell's script bridge, never over
// the network, so nothing may be connected to. base-uri, form-action and
// frame-ancestors do not fall back to default-src and are refused on their
// own. The hashes are kept beside 'self': they restrict no file of ours,
// but a script edited without rebuilding the table shows as a mismatch.
std::string build_policy() {
  std::string p = "default-src 'none'; script-src 'self'";
  for (std::string_view h : script_hashes()) {
    p += ' ';
    p += h;
  }
  p += "; style-src 'self'; img-src 'self' data:; connect-src 'none'; base-uri 'none'; form-action 'none'; "
       "frame-ancestors 'none'";
  return p;
}

}  // namespace

std::string_view policy() {
  static const std::string text = build_policy();
  return text;
}

}  // namespace pages
