// Helpers for tests of this device's sync files: registers to record,
// packing as a round does it (its own durable immediate transaction), and
// a sealed file opened back into its header and payload.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store/db.h"
#include "core/base/error.h"
#include "core/sync/keys/content.h"
#include "core/sync/state/doc.h"
#include "core/sync/keys/keys.h"
#include "core/sync/state/reg.h"

namespace testing_support {

// The account key of 32 bytes first, first + 1, ... and its key set.
std::array<std::uint8_t, 32> account_key(std::uint8_t first = 1);
corvane::sync::crypt::Keys sync_keys(std::uint8_t first);

// A task's title register: kind "t", uid "task-<i>", field "title".
corvane::sync::state::Reg title_reg(int i, std::string title, std::int64_t ms = 1000);

// Records the registers into the document and appends the change to the
// stored one; fails the test when nothing was recorded.
void record(store::Connection& db, corvane::sync::doc::Doc& doc, const std::vector<corvane::sync::state::Reg>& regs);

// Packs in a durable immediate transaction of its own.
store::Status pack_now(store::Connection& db, const corvane::sync::crypt::Keys& keys, corvane::sync::doc::Doc& doc,
                       bool snapshot);

// The rows of sync_out in number order.
std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> outbox(store::Connection& db);

// A sealed device file opened under its name and read.
struct OpenedFile {
  corvane::sync::Content content;
  std::vector<std::uint8_t> payload;
};
std::optional<OpenedFile> open_file(const corvane::sync::crypt::Keys& keys, const std::string& name,
                                    const std::vector<std::uint8_t>& sealed);

// A sync_kv value, "" when absent.
std::string kv(store::Connection& db, std::string_view key);

}  // namespace testing_support
