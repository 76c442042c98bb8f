// Private items of this computer in the Secret Service (libsecret): the
// sync keys and the Google tokens, kept as binary values in the default
// collection. Nothing is ever written to a file instead.
#pragma once

#include <cstdint>

namespace shim::secret {

// The statuses callers tell apart (those of the other platforms' keychain,
// so the sync layer maps them to its sentences once).
inline constexpr int32_t kNoItem = -25300;
inline constexpr int32_t kLocked = -25308;
inline constexpr int32_t kRefused = -128;
inline constexpr int32_t kNoService = -25291;
// The service runs but has no default collection to add items to, and
// none could be made.
inline constexpr int32_t kNoDefault = -25307;
inline constexpr int32_t kWontFit = -26275;

// The one label every item carries, given when it is created.
inline constexpr const char* kLabel = "Corvane Sync";

}  // namespace shim::secret
