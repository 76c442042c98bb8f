/*
 * Keeps the values of one call beside the parameters they were bound to and hands them out by key.
 * An accessor finds the value through at, then takes it out in its own kind: must for a required
 * argument, maybe for an optional one. The parameters are only viewed, so the spec that owns them
 * has to outlive this object.
 */
#include "app/commands/args.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

#include "app/commands/table.h"

namespace app {

Args::Args(std::span<const Param> params, std::vector<Value> values)
    : params_(params), values_(std::move(values)) {}

// sodium_memzero is not optimised away, as a plain memset on memory about to be freed may be. The
// lengths stay, so a later text() gives zero bytes of the old size.
void Args::wipe_texts() {
  for (Value& v : values_) {
    if (auto* t = std::get_if<std::string>(&v)) sodium_memzero(t->data(), t->size());
  }
}

const Args::Value& Args::at(std::string_view key) const {
  // Parameter i belongs to value i, so both have to stay in the same order.
  for (std::size_t i = 0; i < params_.size() && i < values_.size(); ++i) {
    if (params_[i].key == key) return values_[i];
  }
  std::fprintf(stderr, "command arguments: no argument %.*s\n", int(key.size()), key.data());
  std::abort();
}

namespace {

template <class T>
const T& must(const Args::Value& v, std::string_view key) {
  if (const T* p = std::get_if<T>(&v)) return *p;
  std::fprintf(stderr, "command arguments: %.*s read as another kind\n", int(key.size()), key.data());
  std::abort();
}

template <class T>
std::optional<T> maybe(const Args::Value& v, std::string_view key) {
  // Monostate stands for an argument that was missing or null. Any other value must hold T, so a
  // mismatched kind still aborts here.
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return must<T>(v, key);
}

}  // namespace

const std::string& Args::text(std::string_view key) const { return must<std::string>(at(key), key); }
std::int64_t Args::integer(std::string_view key) const { return must<std::int64_t>(at(key), key); }
std::uint64_t Args::count(std::string_view key) const { return must<std::uint64_t>(at(key), key); }
bool Args::on(std::string_view key) const { return must<bool>(at(key), key); }
const std::vector<std::string>& Args::texts(std::string_view key) const {
  return must<std::vector<std::string>>(at(key), key);
}
const std::vector<std::int64_t>& Args::integers(std::string_view key) const {
  return must<std::vector<std::int64_t>>(at(key), key);
}
const routine::Rule& Args::rule(std::string_view key) const { return must<routine::Rule>(at(key), key); }

std::optional<std::string> Args::opt_text(std::string_view key) const { return maybe<std::string>(at(key), key); }
std::optional<std::int64_t> Args::opt_integer(std::string_view key) const {
  return maybe<std::int64_t>(at(key), key);
}
std::optional<bool> Args::opt_on(std::string_view key) const { return maybe<bool>(at(key), key); }
std::optional<std::vector<std::string>> Args::opt_texts(std::string_view key) const {
  return maybe<std::vector<std::string>>(at(key), key);
}
std::optional<place::Place> Args::opt_place(std::string_view key) const {
  return maybe<place::Place>(at(key), key);
}

}  // namespace app
