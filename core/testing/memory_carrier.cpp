/*
 * Answers a carrier's calls from public maps and sets that a test fills beforehand and inspects
 * afterwards. Each operation first logs itself in `calls`, so failed calls count too, then looks
 * for a preset failure before it touches `files`. A put that is kept, or a remove, also clears the
 * name's special state, so a later get sees the new state.
 */
#include "core/testing/memory_carrier.h"

#include <algorithm>

namespace testing_support {

using corvane::sync::Bytes;

void MemoryCarrier::put_text(const std::string& name, std::string_view text) {
  files[name] = Bytes(text.begin(), text.end());
}

int MemoryCarrier::count(std::string_view call) const {
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

store::Result<std::vector<std::string>> MemoryCarrier::list() {
  calls.emplace_back("list");
  if (list_error) return *list_error;
  // The set merges a name held in several places into one entry and returns the names sorted.
  std::set<std::string, std::less<>> names(unusable.begin(), unusable.end());
  names.insert(not_yet.begin(), not_yet.end());
  for (const auto& [name, bytes] : files) names.insert(name);
  return std::vector<std::string>(names.begin(), names.end());
}

store::Result<std::optional<Bytes>> MemoryCarrier::get(std::string_view name) {
  calls.push_back("get " + std::string(name));
  if (auto e = errors.find(name); e != errors.end()) return e->second;
  // Checked before `files`, so a name in both still fails.
  if (unusable.contains(name)) return corvane::sync::unusable("A sync file can't be read.");
  if (not_yet.contains(name)) return std::optional<Bytes>();
  auto f = files.find(name);
  if (f == files.end()) return std::optional<Bytes>();
  return std::optional<Bytes>(f->second);
}

store::Status MemoryCarrier::put(std::string_view name, std::span<const std::uint8_t> bytes) {
  calls.push_back("put " + std::string(name));
  if (auto e = errors.find(name); e != errors.end()) return e->second;
  // Returns before the erasures below: a lost put leaves an unusable name unusable and old bytes
  // in place.
  if (lost.contains(name)) return {};
  // Erased through an iterator, because erasing a set entry by string_view needs C++23.
  if (auto u = unusable.find(name); u != unusable.end()) unusable.erase(u);
  if (auto n = not_yet.find(name); n != not_yet.end()) not_yet.erase(n);
  files[std::string(name)] = Bytes(bytes.begin(), bytes.end());
  return {};
}

store::Status MemoryCarrier::remove(std::string_view name) {
  calls.push_back("remove " + std::string(name));
  if (auto e = errors.find(name); e != errors.end()) return e->second;
  if (auto u = unusable.find(name); u != unusable.end()) unusable.erase(u);
  if (auto n = not_yet.find(name); n != not_yet.end()) not_yet.erase(n);
  if (auto f = files.find(name); f != files.end()) files.erase(f);
  return {};
}

}  // namespace testing_support
