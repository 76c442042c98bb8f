#include "app/pages/pages.h"

#ifndef CORVANE_BUNDLE_ID
#define CORVANE_BUNDLE_ID "org.corvane.corvane"
#endif

namespace pages {

const Identity& identity() {
  static const Identity id{"Corvane", "1.0.1", "corvane-app", CORVANE_BUNDLE_ID, "icons/icon.png"};
  return id;
}

}  // namespace pages
