/*
 * Changes process-wide state for tests and puts it back in destructors, beside small helpers for
 * folders and files. Environment, time zone and clock are shared by the whole process, so scopes
 * of the same kind must end in reverse order of their start.
 */
#include "core/testing/support.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/base/dates.h"

namespace testing_support {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs this writable string.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

EnvScope::EnvScope(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before setenv, which may invalidate the pointer; a variable that was not set leaves
  // old_ empty and is unset again.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) setenv(name_.c_str(), value->c_str(), 1);
  else unsetenv(name_.c_str());
}

EnvScope::~EnvScope() {
  if (old_) setenv(name_.c_str(), old_->c_str(), 1);
  else unsetenv(name_.c_str());
}

TzScope::TzScope(const std::string& zone) {
  if (const char* old = std::getenv("TZ")) old_ = old;
  setenv("TZ", zone.c_str(), 1);
  tzset();
}

TzScope::~TzScope() {
  if (old_) setenv("TZ", old_->c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

namespace {
// The clock hook is a plain function without state, so the time lives in a global.
std::atomic<std::int64_t> g_fixed_ms{0};
std::int64_t fixed_clock() { return g_fixed_ms.load(); }
}  // namespace

ClockScope::ClockScope(std::int64_t ms) {
  g_fixed_ms.store(ms);
  store::set_clock(fixed_clock);
}

ClockScope::~ClockScope() { store::set_clock(nullptr); }

void ClockScope::set(std::int64_t ms) { g_fixed_ms.store(ms); }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

}  // namespace testing_support
