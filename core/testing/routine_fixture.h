// A store with routines for tests: a fixed clock in a chosen zone, saving a
// routine from rule JSON, writing a day's page and reading back task rows
// and the routine log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store/store.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace testing_support {

// One task row as the routine tests look at it (days.h has the store
// tests' own TaskRow: one name for two types would break the link).
struct RoutineTaskRow {
  std::int64_t id = 0;
  std::string date;
  std::int64_t pos = 0;
  std::string text;
  std::optional<std::int64_t> routine_id;
  std::optional<std::string> routine_uid;
  std::optional<std::string> uid;
  std::optional<std::int64_t> remind_at, start, minutes, done_at, removed_at;
  bool muted = false;
};

class RoutineStore {
 public:
  // The clock at `local` ("YYYY-MM-DD HH:MM") in `zone`.
  RoutineStore(const std::string& zone, const std::string& local);

  store::Store& s() { return db_.store(); }
  store::Connection& db() { return db_.db(); }
  TempStore& temp() { return db_; }

  // Moves the clock to `local` in the zone of the store.
  void at(const std::string& local);
  // The Unix second of a local time.
  static std::int64_t instant(const std::string& local);

  // Saves a routine; fails the test when it is refused.
  std::int64_t add(const std::string& text, const std::string& rule_json,
                   const std::optional<std::string>& remind = std::nullopt, std::int64_t minutes = 30);
  // Writes the page of a day as it stands.
  void page(const std::string& date, const std::string& body);
  std::string body(const std::string& date);
  // The live rows of a day in page order (`all` adds removed ones).
  std::vector<RoutineTaskRow> rows(const std::string& date, bool all = false);
  RoutineTaskRow row(std::int64_t id);
  // (routine id, date, task id) of every log row, in that order.
  std::vector<std::tuple<std::int64_t, std::string, std::optional<std::int64_t>>> log();
  std::string routine_uid(std::int64_t id);

 private:
  TzScope zone_;
  ClockScope clock_;
  LangScope lang_{l10n::Lang::English};
  TempStore db_;
};

}  // namespace testing_support
