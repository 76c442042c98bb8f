// Helpers every test uses: a temporary folder, and scoped switches of the
// time zone, the process language and environment variables.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/l10n.h"

namespace testing_support {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or with nullopt unsets) an environment variable; restores it after.
class EnvScope {
 public:
  EnvScope(std::string name, std::optional<std::string> value);
  ~EnvScope();
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Switches the local time zone (TZ + tzset) for the scope.
class TzScope {
 public:
  explicit TzScope(const std::string& zone);
  ~TzScope();
  TzScope(const TzScope&) = delete;
  TzScope& operator=(const TzScope&) = delete;

 private:
  std::optional<std::string> old_;
};

// Switches the process language for the scope.
class LangScope {
 public:
  explicit LangScope(l10n::Lang lang) : old_(l10n::current()) { l10n::set_current(lang); }
  ~LangScope() { l10n::set_current(old_); }

 private:
  l10n::Lang old_;
};

// Fixes the store's clock (Unix milliseconds) for the scope, so tests set
// the time instead of sleeping; set() moves it. One at a time.
class ClockScope {
 public:
  explicit ClockScope(std::int64_t ms);
  ~ClockScope();
  ClockScope(const ClockScope&) = delete;
  ClockScope& operator=(const ClockScope&) = delete;
  void set(std::int64_t ms);
};

// Whole contents of a file, or "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& contents);

}  // namespace testing_support
