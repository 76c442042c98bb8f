// A sync place in memory, for tests of everything that reaches the place
// through a carrier. Besides plain files it can hold names that answer the
// ways a real place can: unusable (an unusable-file error), not there yet
// (listed, but get gives nothing, as a cloud file not yet downloaded), or
// any error of a failing transport.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/sync/carrier/folder.h"

namespace testing_support {

class MemoryCarrier final : public corvane::sync::Carrier {
 public:
  std::map<std::string, corvane::sync::Bytes, std::less<>> files;
  std::set<std::string, std::less<>> unusable;  // listed; get fails as unusable
  std::set<std::string, std::less<>> not_yet;   // listed; get gives nothing
  std::map<std::string, store::Error, std::less<>> errors;  // every operation on it fails
  std::set<std::string, std::less<>> lost;     // puts succeed and keep nothing
  std::optional<store::Error> list_error;
  // "list", "get <name>", "put <name>", "remove <name>", in call order.
  std::vector<std::string> calls;

  void put_text(const std::string& name, std::string_view text);
  // How many calls of the log are exactly `call`.
  int count(std::string_view call) const;

  store::Result<std::vector<std::string>> list() override;
  store::Result<std::optional<corvane::sync::Bytes>> get(std::string_view name) override;
  store::Status put(std::string_view name, std::span<const std::uint8_t> bytes) override;
  store::Status remove(std::string_view name) override;
};

}  // namespace testing_support
