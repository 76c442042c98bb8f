// Sync file names, the unusable-file error and fetch over any carrier.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/sync/carrier/folder.h"
#include "core/testing/memory_carrier.h"

namespace {
namespace folder_names_test {

namespace sync = corvane::sync;
using sync::DeviceFile;
using testing_support::MemoryCarrier;

// Sixteen lower-case hex digits, the exact length and alphabet parse_device_file accepts, so a
// name built on it is refused only for its other parts.
constexpr const char* kDev = "0123456789abcdef";

// The largest int64, 9223372036854775807, still parses; one more makes from_chars report a range
// error, so the name is refused instead of wrapping. In "x/1.cvn" after the device, the first
// slash has already ended the device id, which leaves "x/1" as the number, and its letter fails
// the digit check.
TEST(ParseDeviceFile, OneTableOfNames) {
  const std::string dev = kDev;
  struct Case {
    std::string name;
    std::optional<DeviceFile> expected;
  };
  const Case cases[] = {
      {"devices/" + dev + "/1.cvn", DeviceFile{dev, 1}},
      {"devices/" + dev + "/42.cvn", DeviceFile{dev, 42}},
      {"devices/" + dev + "/9223372036854775807.cvn", DeviceFile{dev, 9223372036854775807}},
      {"devices/" + dev + "/9223372036854775808.cvn", std::nullopt},
      {"devices/" + dev + "/99999999999999999999.cvn", std::nullopt},
      {"devices/" + dev + "/0.cvn", std::nullopt},
      {"devices/" + dev + "/01.cvn", std::nullopt},
      {"devices/" + dev + "/+1.cvn", std::nullopt},
      {"devices/" + dev + "/-1.cvn", std::nullopt},
      {"devices/" + dev + "/-.cvn", std::nullopt},
      {"devices/" + dev + "/.cvn", std::nullopt},
      {"devices/" + dev + "/1.CVN", std::nullopt},
      {"devices/" + dev + "/1.cvn.tmp", std::nullopt},
      {"devices/" + dev + "/1 .cvn", std::nullopt},
      {"devices/" + dev + "/x/1.cvn", std::nullopt},
      {"devices/" + dev + "/", std::nullopt},
      {"devices/" + dev, std::nullopt},
      {"devices/0123456789ABCDEF/1.cvn", std::nullopt},
      {"devices/0123456789abcde/1.cvn", std::nullopt},
      {"devices/0123456789abcdef0/1.cvn", std::nullopt},
      {"devices/0123456789abcdeg/1.cvn", std::nullopt},
      {"devices//1.cvn", std::nullopt},
      {"device/" + dev + "/1.cvn", std::nullopt},
      {"/devices/" + dev + "/1.cvn", std::nullopt},
      {"manifest.cvn", std::nullopt},
      {"account.key", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(sync::parse_device_file(c.name), c.expected) << c.name;
}

TEST(ParseDeviceFile, FileNamesReadBack) {
  // 10 shows that only a leading zero is refused, and INT64_MAX is the longest number that must
  // survive. file_name checks neither argument, so reading back holds only for a valid device id
  // and a number from 1 up.
  for (std::int64_t n : {std::int64_t{1}, std::int64_t{10}, std::int64_t{123456}, INT64_MAX}) {
    const std::string name = sync::file_name(kDev, n);
    EXPECT_EQ(sync::parse_device_file(name), (DeviceFile{kDev, n})) << name;
    EXPECT_TRUE(sync::is_sync_file(name));
  }
  EXPECT_EQ(sync::file_name(kDev, 7), "devices/0123456789abcdef/7.cvn");
  EXPECT_TRUE(sync::is_sync_file("manifest.cvn"));
  EXPECT_TRUE(sync::is_sync_file("account.key"));
  EXPECT_FALSE(sync::is_sync_file("devices"));
  // A placeholder's own name is not a sync name; it has to go through placeholder_names first.
  EXPECT_FALSE(sync::is_sync_file(".manifest.cvn.icloud"));
}

TEST(PlaceholderNames, StandForTheirFilesSortedOnce) {
  // Order is not part of the contract: placeholder_names sorts only when it has mapped a name, so
  // the results are sorted here before comparing.
  auto sorted = [](std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  };
  // Eight names become seven because the manifest's placeholder merges with the manifest itself.
  // ".icloud" has 7 characters, below the minimum of 8, and stays; "..icloud" has exactly 8 and
  // maps to an empty name, since 8 - 1 - 7 leaves nothing.
  EXPECT_EQ(sorted(sync::placeholder_names({"b", ".manifest.cvn.icloud", "manifest.cvn", ".icloud", "..icloud",
                                            ".a.icloud", "a.icloud", ".x.icloud.tmp"})),
            (std::vector<std::string>{"", ".icloud", ".x.icloud.tmp", "a", "a.icloud", "b", "manifest.cvn"}));
  EXPECT_EQ(sorted(sync::placeholder_names({"b", "a"})), (std::vector<std::string>{"a", "b"}));
}

TEST(UnusableError, IsAFileErrorOfItsOwnKind) {
  const store::Error e = sync::unusable("A sync file is too large.");
  EXPECT_TRUE(sync::is_unusable(e));
  EXPECT_EQ(e.kind(), store::Error::Kind::File);
  EXPECT_EQ(e.value(), "A sync file is too large.");
  EXPECT_EQ(e.text(), "File error: A sync file is too large.");
  EXPECT_FALSE(sync::is_unusable(store::Error::file(EINVAL)));
  // Same kind and same text as the unusable error, yet not unusable: the distinction rests on
  // neither of them.
  EXPECT_FALSE(sync::is_unusable(store::Error::file("A sync file is too large.")));
  EXPECT_FALSE(sync::is_unusable(store::Error::message("A sync file is too large.")));
}

TEST(Fetch, BytesMissingUnusableOrTheCarriersError) {
  // Set up so that the cases below reach each of fetch's four returns.
  MemoryCarrier place;
  place.put_text("manifest.cvn", "abc");
  place.not_yet.insert("account.key");
  place.unusable.insert(sync::file_name(kDev, 1));
  place.errors.emplace(sync::file_name(kDev, 2), store::Error::file(EACCES));
  using State = sync::Fetched::State;
  struct Case {
    std::string name;
    std::optional<State> state;  // none: the carrier's error passes
  };
  const Case cases[] = {
      {"manifest.cvn", State::Bytes},
      {"account.key", State::Missing},
      {sync::file_name(kDev, 3), State::Missing},
      {sync::file_name(kDev, 1), State::Unusable},
      {sync::file_name(kDev, 2), std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = sync::fetch(place, c.name);
    // Must stop the test on a mismatch, since the lines below read either the error or the value.
    ASSERT_EQ(got.ok(), c.state.has_value()) << c.name;
    if (!got.ok()) {
      EXPECT_EQ(got.error().db_code(), EACCES);
      continue;
    }
    EXPECT_EQ(got->state, *c.state) << c.name;
    // "abc" is 3 bytes; the other states carry none.
    EXPECT_EQ(got->bytes.size(), *c.state == State::Bytes ? 3u : 0u) << c.name;
  }
}

}  // namespace folder_names_test
}  // namespace
