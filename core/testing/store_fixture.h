// A Store on a fresh database file in a temporary folder, for tests. It is
// opened with CORVANE_DB set, so its writes never post the change signal
// (and so never disturb a watcher of the real one).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/l10n.h"
#include "core/store/store.h"
#include "core/testing/support.h"

namespace testing_support {

// A store opened as every program opens its own: with sync's hook
// installed, so that its writes are captured.
store::Result<store::Store> open_store(const std::filesystem::path& path);
store::Result<store::Store> open_default_store();
// Installs that hook without opening a store.
void install_store_hook();

class TempStore {
 public:
  // Opens the store, migrated to the current schema. Throws (which the test
  // framework reports as a failure) when it cannot be opened.
  TempStore();

  store::Store& store() { return *store_; }
  store::Store* operator->() { return &*store_; }
  store::Connection& db() { return store_->db(); }
  const std::filesystem::path& path() const { return path_; }
  const TempDir& dir() const { return dir_; }

  // A second, independent Store on the same file (also without signals).
  store::Result<store::Store> open_again() const;

 private:
  TempDir dir_;
  std::filesystem::path path_;
  std::optional<store::Store> store_;
};

// What most store tests start from: a fresh store, the clock stopped at
// `now_ms` in the time zone `zone`, and English texts, each put back when
// the test ends. A fixture derives from it and names its zone and moment.
class StoreTest : public ::testing::Test {
 protected:
  StoreTest(const std::string& zone, std::int64_t now_ms) : tz_(zone), clock_(now_ms) {}

  store::Store& s() { return db_.store(); }

  TzScope tz_;
  ClockScope clock_;
  LangScope lang_{l10n::Lang::English};
  TempStore db_;
};

// Every row of the user's data (days, revisions, tasks, settings), one line
// per row with each value quoted, so a test can prove that a refused call
// wrote nothing by comparing two snapshots.
std::string snapshot(store::Connection& db);

// The first column of every row `sql` answers, as text (a failed query
// fails the test and answers none).
std::vector<std::string> column(store::Connection& db, const std::string& sql);

// Opens `path` with CORVANE_DB set to it for the moment of opening.
store::Result<store::Store> open_quiet(const std::filesystem::path& path);

}  // namespace testing_support
