// The check every register passes when it leaves this device or arrives
// from another: a malformed or hostile value never reaches the ordinary
// tables. It knows, for each kind and field of the key space, which JSON
// values are acceptable, and bounds the uid, the device id and the time.
#pragma once

#include "core/sync/state/reg.h"

namespace corvane::sync::state {

// Whether the register is acceptable. Pure; never fails: a value it cannot
// read is not acceptable.
bool valid_value(const Reg& reg);

// The bounds of a register stamp: ordinary stamps, and the demoted band.
inline constexpr std::int64_t kMaxMs = std::int64_t{1} << 46;
inline constexpr std::int64_t kMaxDemotedMs = -(std::int64_t{1} << 46);
inline constexpr std::int64_t kMinDemotedMs = 1 - (std::int64_t{1} << 47);
// The largest time number (whole seconds) a value may carry.
inline constexpr std::int64_t kMaxSeconds = std::int64_t{1} << 40;

}  // namespace corvane::sync::state
