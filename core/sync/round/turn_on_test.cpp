// Creating a sync at a real folder that already holds sync data: a place
// whose only data is a manifest nobody can read takes a new sync once the
// user agrees; a place that may hold a sync someone can read is refused,
// agreed or not. Joining a place whose manifest is damaged beside devices'
// files that open with the key writes a new manifest once the user agrees,
// and both devices keep everything.
#include "core/sync/round/round.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>

#include "core/store/day.h"
#include "core/store/store.h"
#include "core/sync/carrier/folder.h"
#include "core/sync/keys/keys.h"
#include "core/sync/keys/sealed.h"
#include "core/sync/carrier/sync_place.h"
#include "core/sync/round/round.h"
#include "core/testing/outbox.h"
#include "core/testing/store_fixture.h"
#include "core/testing/support.h"

namespace {
namespace turn_on_test {

namespace fs = std::filesystem;
namespace sync = corvane::sync;
using testing_support::account_key;
using testing_support::kv;
using testing_support::TempDir;
using testing_support::TempStore;

const std::array<std::uint8_t, 32> kNew = account_key(1);
const std::array<std::uint8_t, 32> kEarlier = account_key(2);
const std::array<std::uint8_t, 32> kOther = account_key(3);

const std::string kHolds = "This place already holds a Corvane sync. Join it with its recovery key.";
const std::string kAsk =
    "The Corvane sync in this place can't be read: its manifest is damaged. Start a new sync over it only if you "
    "are sure.";

std::vector<std::uint8_t> manifest_of(const std::array<std::uint8_t, 32>& key) {
  auto bytes = sync::crypt::seal_manifest(sync::crypt::derive_keys(key), {});
  EXPECT_TRUE(bytes.ok());
  return bytes ? *bytes : std::vector<std::uint8_t>();
}

void write(const fs::path& path, std::span<const std::uint8_t> bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(CreatingOverSyncData, OnlyWhatNobodyCanReadIsReplacedAndOnlyWhenAgreed) {
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    const char* what;
    std::function<Bytes()> manifest;
    bool with_device_file;
    bool earlier_known;  // this device's earlier key is handed in
    bool unreadable;
  };
  const Case cases[] = {
      {"70 bytes of noise", [] { return Bytes(70, 0xA5); }, false, false, true},
      {"too short to be sealed", [] { return Bytes{'C', 'V', 'N', 2, 1, 2, 3}; }, false, false, true},
      {"an older format",
       [] {
         Bytes b = manifest_of(kOther);
         b[3] = 1;
         return b;
       },
       false, false, true},
      {"the earlier key's, damaged",
       [] {
         Bytes b = manifest_of(kEarlier);
         b[69] ^= 0x01;
         return b;
       },
       false, true, true},
      {"the earlier key's, damaged, that key not known",
       [] {
         Bytes b = manifest_of(kEarlier);
         b[69] ^= 0x01;
         return b;
       },
       false, false, false},
      {"the earlier key's, whole", [] { return manifest_of(kEarlier); }, false, true, false},
      {"another key's", [] { return manifest_of(kOther); }, false, true, false},
      {"a newer format",
       [] {
         Bytes b = Bytes(70, 0xA5);
         b[0] = 'C', b[1] = 'V', b[2] = 'N', b[3] = 3;
         return b;
       },
       false, false, false},
      {"noise beside a device's file", [] { return Bytes(70, 0xA5); }, true, false, false},
  };
  for (const Case& c : cases) {
    for (const bool agreed : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (agreed ? ", agreed" : ", not agreed"));
      TempStore s;
      TempDir dir;
      const fs::path root = dir / "sync";
      const Bytes before = c.manifest();
      write(root / "manifest.cvn", before);
      if (c.with_device_file) write(root / "devices" / "0123456789abcdef" / "1.cvn", Bytes(80, 0x5A));
      sync::Folder place(root);
      std::optional<std::span<const std::uint8_t, 32>> earlier;
      if (c.earlier_known) earlier.emplace(kEarlier);
      auto on = s->sync_on(place, "folder", root.string(), "Here", kNew, true, agreed, earlier);
      if (c.unreadable && agreed) {
        ASSERT_TRUE(on.ok()) << on.error().text();
        EXPECT_EQ(kv(s.db(), "on"), "1");
        // The new sync's manifest took the damaged one's place.
        auto now = place.get("manifest.cvn");
        ASSERT_TRUE(now.ok() && *now);
        EXPECT_TRUE(sync::open_manifest(sync::crypt::derive_keys(kNew), **now).ok());
        continue;
      }
      ASSERT_FALSE(on.ok());
      EXPECT_EQ(on.error().text(), c.unreadable ? kAsk : kHolds);
      EXPECT_EQ(kv(s.db(), "on"), "");
      auto now = place.get("manifest.cvn");
      ASSERT_TRUE(now.ok() && *now);
      EXPECT_EQ(**now, before) << "nothing at the place was changed";
    }
  }
}

// A manifest listed but not yet here (a cloud placeholder) may be a whole
// sync still on its way: never replaced.
TEST(CreatingOverSyncData, AManifestStillOnItsWayIsNeverReplaced) {
  TempStore s;
  TempDir dir;
  const fs::path root = dir / "sync";
  write(root / ".manifest.cvn.icloud", std::vector<std::uint8_t>{1});
  sync::Folder place(root);
  auto on = s->sync_on(place, "folder", root.string(), "Here", kNew, true, true, std::nullopt);
  ASSERT_FALSE(on.ok());
  EXPECT_EQ(on.error().text(), kHolds);
}

struct JoiningOverADamagedManifest : ::testing::Test {
  void SetUp() override { sync::set_pauses_for_testing(false); }
  void TearDown() override { sync::set_pauses_for_testing(true); }
};

std::vector<std::uint8_t> read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST_F(JoiningOverADamagedManifest, WritesANewOneOnlyWhenAgreedAndTheKeyOpensTheFiles) {
  using Bytes = std::vector<std::uint8_t>;
  const std::string kRepair(sync::kRepairable);
  const struct {
    const char* what;
    std::function<void(Bytes&)> damage;
  } damages[] = {
      {"a byte changed", [](Bytes& b) { b[b.size() - 1] ^= 0x01; }},
      {"cut short", [](Bytes& b) { b.resize(20); }},
      {"noise", [](Bytes& b) { b.assign(70, 0xA5); }},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.what);
    TempDir dir;
    const fs::path root = dir / "sync";
    sync::Folder place(root);
    TempStore a, b;
    ASSERT_TRUE(a->add_task("2026-03-02", "From A", {}).ok());
    ASSERT_TRUE(a->sync_on(place, "folder", root.string(), "A", kNew, true).ok());
    ASSERT_TRUE(a->sync_run(place, kNew).ok());
    Bytes manifest = read(root / "manifest.cvn");
    d.damage(manifest);
    write(root / "manifest.cvn", manifest);
    ASSERT_TRUE(b->add_task("2026-03-03", "From B", {}).ok());

    // Refused before the user agreed, and with a key the files do not open
    // agreed or not: nothing at the place or here changes.
    auto asked = b->sync_on(place, "folder", root.string(), "B", kNew, false, false);
    ASSERT_FALSE(asked.ok());
    EXPECT_EQ(asked.error().text(), kRepair);
    for (const bool agreed : {false, true}) {
      auto other = b->sync_on(place, "folder", root.string(), "B", kOther, false, agreed);
      ASSERT_FALSE(other.ok());
      EXPECT_NE(other.error().text(), kRepair);
    }
    EXPECT_EQ(kv(b.db(), "on"), "");
    EXPECT_EQ(read(root / "manifest.cvn"), manifest);

    // Agreed: a new manifest of the key, and both devices' tasks reach both.
    auto joined = b->sync_on(place, "folder", root.string(), "B", kNew, false, true);
    ASSERT_TRUE(joined.ok()) << joined.error().text();
    EXPECT_TRUE(sync::open_manifest(sync::crypt::derive_keys(kNew), read(root / "manifest.cvn")).ok());
    for (int i = 0; i < 2; ++i) {
      auto rb = b->sync_run(place, kNew);
      ASSERT_TRUE(rb.ok()) << rb.error().text();
      auto ra = a->sync_run(place, kNew);
      ASSERT_TRUE(ra.ok()) << ra.error().text();
    }
    for (TempStore* s : {&a, &b}) {
      auto first = (*s)->day("2026-03-02");
      auto second = (*s)->day("2026-03-03");
      ASSERT_TRUE(first.ok() && second.ok());
      EXPECT_NE(first->body.find("From A"), std::string::npos);
      EXPECT_NE(second->body.find("From B"), std::string::npos);
    }
  }
}

}  // namespace turn_on_test
}  // namespace
