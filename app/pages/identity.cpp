/*
 * Answers the app's fixed identity; the version must come from the build, while the bundle id has
 * a default.
 */
#include "app/pages/pages.h"

#ifndef CORVANE_VERSION
#error "CORVANE_VERSION comes from the build: the project's version"
#endif
#ifndef CORVANE_BUNDLE_ID
#define CORVANE_BUNDLE_ID "org.corvane.corvane"
#endif

namespace pages {

const Identity& identity() {
  static const Identity id{"Corvane", CORVANE_VERSION, "corvane-app", CORVANE_BUNDLE_ID, "icons/icon.png"};
  return id;
}

}  // namespace pages
