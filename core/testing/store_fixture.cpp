#include "core/testing/store_fixture.h"

#include <stdexcept>

namespace testing_support {

store::Result<store::Store> open_quiet(const std::filesystem::path& path) {
  EnvScope quiet("CORVANE_DB", path.string());
  return store::Store::open(path);
}

TempStore::TempStore() : path_(dir_ / "corvane.sqlite") {
  auto opened = open_quiet(path_);
  if (!opened) throw std::runtime_error("cannot open the test store: " + opened.error().text());
  store_.emplace(std::move(*opened));
}

store::Result<store::Store> TempStore::open_again() const { return open_quiet(path_); }

}  // namespace testing_support
