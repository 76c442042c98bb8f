/*
 * Opens test databases through sync's own entry points and turns their contents into text for
 * comparison. TempStore and open_again() both go through open_quiet(), so they share its handling
 * of the environment.
 */
#include "core/testing/store_fixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/sync/open_store.h"

namespace testing_support {

store::Result<store::Store> open_store(const std::filesystem::path& path) { return corvane::sync::open_store(path); }

store::Result<store::Store> open_default_store() { return corvane::sync::open_default_store(); }

void install_store_hook() { corvane::sync::install_store_hook(); }

store::Result<store::Store> open_quiet(const std::filesystem::path& path) {
  // The variable is put back on return, after the store has been opened.
  EnvScope quiet("CORVANE_DB", path.string());
  return corvane::sync::open_store(path);
}

// The folder is declared before the store, so it exists when the path is built and is removed only
// after the store is closed.
TempStore::TempStore() : path_(dir_ / "corvane.sqlite") {
  auto opened = open_quiet(path_);
  if (!opened) throw std::runtime_error("cannot open the test store: " + opened.error().text());
  store_.emplace(std::move(*opened));
}

store::Result<store::Store> TempStore::open_again() const { return open_quiet(path_); }

std::vector<std::string> column(store::Connection& db, const std::string& sql) {
  auto q = db.prepare_once(sql);
  EXPECT_TRUE(q.ok()) << sql;
  // EXPECT_TRUE records the failure but does not stop, so the bad result must not be used.
  if (!q) return {};
  auto out = q->texts();
  EXPECT_TRUE(out.ok()) << sql;
  return out.ok() ? *out : std::vector<std::string>{};
}

std::string snapshot(store::Connection& db) {
  std::string out;
  for (const char* table : {"day", "revision", "task", "setting"}) {
    auto q = db.prepare_once(std::string("SELECT * FROM ") + table + " ORDER BY 1");
    if (!q) throw std::runtime_error(q.error().text());
    while (true) {
      auto row = q->step();
      if (!row) throw std::runtime_error(row.error().text());
      if (!*row) break;
      out += table;
      // NULL stays unquoted, which keeps it apart from the text 'NULL'.
      for (int c = 0; c < q->columns(); ++c) out += q->is_null(c) ? " NULL" : " '" + q->text(c) + "'";
      out += "\n";
    }
  }
  return out;
}

}  // namespace testing_support
