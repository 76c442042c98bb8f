// The sync key-value table (sync_kv): small settings and bookkeeping of
// sync, one text per key. A flag is set as "1" and cleared by deleting it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/db.h"
#include "core/base/error.h"

namespace corvane::sync::state {

// The text stored under `key`, or none when the key is absent.
store::Result<std::optional<std::string>> kv_get(store::Connection& db, std::string_view key);

// Stores `value` under `key`; with none, deletes the key.
store::Status kv_set(store::Connection& db, std::string_view key, std::optional<std::string_view> value);

// The stored text read as a signed 64-bit decimal integer (an optional
// leading sign, then digits only); none when the key is absent or its text
// is not such a number. Callers that count read none as 0.
store::Result<std::optional<std::int64_t>> kv_int(store::Connection& db, std::string_view key);

// A text as kv_int reads it.
std::optional<std::int64_t> decimal_int(std::string_view text);

}  // namespace corvane::sync::state
