// Receiving other devices' files over the in-memory place: positions and
// gaps, reading newest first onto a full snapshot, the order of new
// devices, the notices, claims and the cloud copy, huge file numbers, and
// the pure readers of headers, snapshot parts, claims and positions.
#include "core/sync/round/receive.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/sync/state/kv.h"
#include "core/sync/state/kv_keys.h"
#include "core/sync/keys/sealed.h"
#include "core/testing/memory_carrier.h"
#include "core/testing/outbox.h"
#include "core/testing/store_fixture.h"

namespace {
namespace receive_test {

namespace sync = corvane::sync;
namespace crypt = corvane::sync::crypt;
namespace doc = corvane::sync::doc;
using testing_support::MemoryCarrier;
using testing_support::TempStore;

// The ids sort in the order me, B, C, D, and DeviceMap is an ordered map. The tests on reading
// order rely on that: B, C, D is the order that a stored turn of 0 leaves in place.
constexpr const char* kMe = "aaaaaaaaaaaaaaaa";
constexpr const char* kB = "bbbbbbbbbbbbbbbb";
constexpr const char* kC = "cccccccccccccccc";
constexpr const char* kD = "dddddddddddddddd";
// The largest file number a device's name can carry. Adding one to it would overflow, which makes
// it the number to try wherever the receiver steps past a position.
constexpr std::int64_t kMaxN = std::numeric_limits<std::int64_t>::max();

// These texts are compared whole with what receiving returns, so a changed wording there has to be
// changed here too. This one and the cloud notice arrive in `gap_notice`, the two between them in
// `notices`.
const std::string kMissing =
    "Some synced files are missing. If this lasts, open Corvane on the device that wrote them.";
const std::string kForeign =
    "There are files from a device that can't be opened with this recovery key. If none of your devices is "
    "missing, forget it in the list of devices.";
const std::string kDamaged =
    "Some synced files can't be opened: damaged, or written with another recovery key. Sync goes on with "
    "everything else.";
const std::string kCloud =
    "The cloud copy is older than what your devices have read: it may have been put back to an earlier "
    "state. Open Corvane on your other devices, or forget the ones that are gone.";

// Cuts a text at its spaces. An empty piece is dropped by the `j > i` test, so "a  b" gives a at 0
// to 1, nothing at 2, and b at 3 to 4; `i` then becomes 5, past the end, and the loop stops.
std::vector<std::string> split_heads(const std::string& text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find(' ', i);
    if (j == std::string::npos) j = text.size();
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

doc::Doc loaded(store::Connection& db) {
  auto d = doc::load(db);
  EXPECT_TRUE(d.ok());
  return std::move(*d);
}

// Another device's document, from which files are cut.
struct Source {
  // The store is declared before the document because the document's initializer loads from it.
  TempStore s;
  doc::Doc d = loaded(s.db());
  // One change of a title; its frames as a payload.
  sync::Bytes change(int i) {
    const auto before = doc::heads(d);
    corvane::sync::state::Reg note = testing_support::title_reg(i, "task " + std::to_string(i));
    note.field = "note";  // a field the check of received values takes
    testing_support::record(s.db(), d, {note});
    auto changes = doc::changes_since(d, before);
    EXPECT_TRUE(changes.ok());
    sync::Bytes out;
    for (const auto& c : *changes) out.insert(out.end(), c.begin(), c.end());
    return out;
  }
  std::vector<std::string> heads() {
    const auto h = doc::heads(d);
    return split_heads(doc::text_of_heads(h));
  }
};

// The fixed values come back in the results: `at` as a row's `seen`, the name as its `name`, and
// the entry 3 for this device as its `ack` and as a claim. Changing one here breaks the rows the
// tests compare.
sync::Content header(std::optional<std::pair<std::int64_t, std::int64_t>> snap = std::nullopt,
                     std::vector<std::string> heads = {}) {
  sync::Content c;
  c.at = 1700000000;
  c.name = "Laptop";
  c.snap = snap;
  c.seen = {{kMe, 3}};
  c.heads = std::move(heads);
  return c;
}

// The file's name goes into sealing as well, so the device and number given here must be the ones
// the file is stored under.
sync::Bytes seal_file(const crypt::Keys& keys, const std::string& dev, std::int64_t n, const sync::Content& c,
                      const sync::Bytes& payload) {
  const std::span<const std::uint8_t> parts[] = {payload};
  const crypt::Secret plain = sync::plaintext(c, parts);
  auto sealed = crypt::seal(keys, sync::file_name(dev, n), plain.span());
  EXPECT_TRUE(sealed.ok());
  return *sealed;
}

// A receiving device and the place; each table case builds its own.
struct Scene {
  Scene() { set(sync::kv::kDevice, kMe); }
  // ASSERT_TRUE returns from the function it stands in, which is why this helper and `device_row`
  // return void. A failure ends the helper, not the test that called it.
  void set(std::string_view key, std::optional<std::string> value) {
    ASSERT_TRUE(sync::state::kv_set(me.db(), key, value).ok());
  }
  // Stores a sealed file and lists its number. The numbers are sorted again after each call
  // because a DeviceMap holds them ascending; duplicates are not removed, so a test puts each
  // number of a device once. With `with` null the file is sealed with the receiver's own keys;
  // `&other` makes one it cannot open.
  void put(const std::string& dev, std::int64_t n, const sync::Content& c, const sync::Bytes& payload,
           const crypt::Keys* with = nullptr) {
    place.files[sync::file_name(dev, n)] = seal_file(with ? *with : keys, dev, n, c, payload);
    map[dev].push_back(n);
    std::sort(map[dev].begin(), map[dev].end());
  }
  // Gives the device a stored position, which makes it one that was read in an earlier round.
  void device_row(const std::string& dev, std::int64_t pos, std::int64_t seen = 0) {
    ASSERT_TRUE(me.db().run("INSERT INTO sync_device(id, name, seen, pos, ack) VALUES (?1, '', ?2, ?3, 0)", dev,
                            seen, pos)
                    .ok());
  }
  // A failed receive is recorded and an empty Received returned, so the caller's checks still run.
  // Rows and claims are not stored afterwards, but `mine` keeps what was merged, which matters
  // when a test runs twice.
  sync::Received run() {
    auto got = sync::receive(me.db(), place, keys, map, mine);
    EXPECT_TRUE(got.ok()) << (got.ok() ? "" : got.error().text());
    return got.ok() ? std::move(*got) : sync::Received{};
  }

  TempStore me;
  doc::Doc mine = loaded(me.db());
  const crypt::Keys keys = testing_support::sync_keys(1), other = testing_support::sync_keys(2);
  MemoryCarrier place;
  sync::DeviceMap map;
};

// Deriving from Scene gives each test a fresh receiver and place; the table tests build a further
// Scene for each case.
class Receive : public ::testing::Test, public Scene {};

TEST_F(Receive, NothingAtThePlaceGivesNothing) {
  set(sync::kv::kTurn, "7");
  const sync::Received r = run();
  EXPECT_TRUE(r.payloads.empty() && r.stash.empty() && r.devices.empty() && r.notices.empty());
  EXPECT_TRUE(r.unread.empty() && r.stuck.empty() && r.claims.empty());
  EXPECT_FALSE(r.error_notice || r.gap_notice || r.changed);
  EXPECT_EQ(r.read, 0);
  EXPECT_EQ(r.waiting, 0);
  // With no device to read, the stored turn comes back as it was.
  EXPECT_EQ(r.turn, 7);
}

TEST_F(Receive, AGapHoldsThePositionButTheFileBeyondIsTakenIn) {
  Source b;
  put(kB, 1, header(), b.change(1));
  put(kB, 2, header(), b.change(2));
  b.change(3);  // file 3 never reaches the place
  put(kB, 4, header(), b.change(4));
  const sync::Received r = run();
  EXPECT_EQ(r.payloads.size(), 3u);
  // Three payloads were taken in but two files count as read: file 4 lies beyond the gap and does
  // not move the position.
  EXPECT_EQ(r.read, 2);
  ASSERT_EQ(r.devices.size(), 1u);
  EXPECT_EQ(r.devices[0], (sync::DeviceRow{kB, "Laptop", 2, 1700000000, 3, 0}));
  EXPECT_EQ(r.waiting, 1);
  EXPECT_EQ(r.gap_notice, kMissing);
  EXPECT_EQ(r.stash.size(), 1u);  // file 4 waits for the change of file 3
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.claims, (std::map<std::string, std::int64_t>{{kMe, 3}}));
}

TEST_F(Receive, UnreadableFirstFilesTurnReadingToTheNewestSnapshot) {
  Source b;
  for (int i = 1; i <= 3; ++i) put(kB, i, header(), b.change(i), &other);
  const sync::Bytes save = doc::save(b.d);
  // The division rounds down and the third part runs to the end, so no byte is lost: a save of 100
  // bytes is cut into 33, 33 and 34. Every part's header must name the same range, 4 to 6, or it
  // is refused as a part.
  const std::size_t third = save.size() / 3;
  const sync::Bytes p1(save.begin(), save.begin() + third), p2(save.begin() + third, save.begin() + 2 * third),
      p3(save.begin() + 2 * third, save.end());
  put(kB, 4, header(std::pair{4, 6}, b.heads()), p1);
  put(kB, 5, header(std::pair{4, 6}, b.heads()), p2);
  put(kB, 6, header(std::pair{4, 6}, b.heads()), p3);
  const sync::Received r = run();
  ASSERT_EQ(r.devices.size(), 1u);
  // The position jumps from 0 to 6 although files 1 to 3 were not opened, because the snapshot
  // stands for everything before it. That is also why no notice remains.
  EXPECT_EQ(r.devices[0].pos, 6);
  EXPECT_EQ(r.devices[0].snap, 1);
  EXPECT_EQ(r.read, 3);
  EXPECT_EQ(r.waiting, 0);
  EXPECT_TRUE(r.notices.empty());
  EXPECT_TRUE(doc::knows(mine, doc::heads(b.d)));
  // Files 1 and 2 failed, then 6 and 5 were passed over as later parts.
  std::vector<std::string> gets;
  for (const auto& c : place.calls)
    if (c.starts_with("get ")) gets.push_back(c.substr(4 + 24));
  // File 3 is not asked for, since two failures turn the reading round. File 4 is the first part
  // of the snapshot, and 5 and 6 are fetched a second time to be joined to it.
  EXPECT_EQ(gets, (std::vector<std::string>{"/1.cvn", "/2.cvn", "/6.cvn", "/5.cvn", "/4.cvn", "/5.cvn", "/6.cvn"}));
}

TEST_F(Receive, NoticesForDevicesThatCannotBeRead) {
  Source b;
  struct Case {
    const char* what;
    std::function<void(Scene&)> prepare;
    std::vector<std::string> notices, unread, stuck;
    std::int64_t waiting;
  } cases[] = {
      {"never read, another key",
       [&](Scene& t) {
         // No file of this device was ever opened, so it is reported as foreign and stuck, and the
         // round does not wait for it.
         for (int i = 1; i <= 3; ++i) t.put(kB, i, header(), b.change(i), &t.other);
       },
       {kForeign}, {kB}, {kB}, 0},
      {"read before, another key",
       [&](Scene& t) {
         // The stored position shows that this device was readable before. The same failure now
         // counts as damage, and the device is waited for.
         t.device_row(kB, 1);
         t.put(kB, 2, header(), b.change(12), &t.other);
       },
       {kDamaged}, {}, {}, 1},
      {"forgotten",
       [&](Scene& t) {
         // This is the register that forgetting B writes, here written by C. It silences the
         // notice and the unread entry, while B still counts as stuck.
         ASSERT_TRUE(t.me.db()
                         .run("INSERT INTO sync_reg(kind, uid, field, ms, dev, val, out) "
                              "VALUES ('x', ?1, 'v', 1000, ?2, 'true', 0)",
                              kB, kC)
                         .ok());
         t.put(kB, 1, header(), b.change(21), &t.other);
       },
       {}, {}, {kB}, 0},
      {"damaged bytes, claimed",
       [&](Scene& t) {
         // The stored claim names file 1 of B, and what lies at the place under that name is not a
         // sealed file. B is then unread and waited for, but not stuck.
         t.set(sync::kv::kClaims, std::string(R"({"bbbbbbbbbbbbbbbb":1})"));
         t.place.put_text(sync::file_name(kB, 1), "junk");
         t.map[kB] = {1};
       },
       {kDamaged}, {kB}, {}, 1},
  };
  for (const Case& c : cases) {
    Scene t;
    c.prepare(t);
    const sync::Received r = t.run();
    EXPECT_EQ(r.notices, c.notices) << c.what;
    EXPECT_EQ(r.unread, c.unread) << c.what;
    EXPECT_EQ(r.stuck, c.stuck) << c.what;
    EXPECT_EQ(r.waiting, c.waiting) << c.what;
    EXPECT_TRUE(r.devices.empty()) << c.what;
  }
}

TEST_F(Receive, AHeaderThatDoesNotReadStopsTheDevice) {
  Source b;
  const sync::Bytes second = b.change(2);
  // In turn: a key that headers do not have, a missing `at`, text that is no JSON, and arrays
  // nested 100,000 deep, which a reader must refuse without running out of stack.
  const std::string cases[] = {
      R"({"at":1,"name":"x","seen":{},"color":1})",
      R"({"name":"x","seen":{}})",
      "not JSON",
      std::string(100000, '[') + std::string(100000, ']'),
  };
  for (const std::string& bad : cases) {
    Scene t;
    crypt::Secret plain(4 + bad.size());
    // The header length goes in front as four bytes, highest first: 200,000 is written as 0, 3,
    // 13, 64. The plaintext is built by hand because `sync::plaintext` takes a Content and could
    // not produce these headers.
    for (int i = 0; i < 4; ++i) plain.data()[i] = static_cast<std::uint8_t>(bad.size() >> (8 * (3 - i)));
    std::copy(bad.begin(), bad.end(), plain.data() + 4);
    t.place.files[sync::file_name(kB, 1)] = *crypt::seal(t.keys, sync::file_name(kB, 1), plain.span());
    t.put(kB, 2, header(), second);
    // File 1 was stored directly, so `put` listed only file 2; both numbers are set here.
    t.map[kB] = {1, 2};
    const sync::Received r = t.run();
    const std::string what = bad.substr(0, 40);
    EXPECT_TRUE(r.error_notice) << what;
    // File 2 is good, yet it must not be fetched once file 1 has stopped the device. Two files are
    // left above the position and `waiting` is still 1.
    EXPECT_EQ(t.place.count("get " + sync::file_name(kB, 2)), 0) << what;
    EXPECT_TRUE(r.devices.empty()) << what;
    EXPECT_EQ(r.waiting, 1) << what;
  }
}

TEST_F(Receive, ALongNameKeepsEightyCharacters) {
  Source b;
  sync::Content c = header();
  std::string name;
  for (int i = 0; i < 90; ++i) name += "\xc5\xbc";  // ż
  c.name = name;
  put(kB, 1, c, b.change(1));
  const sync::Received r = run();
  ASSERT_EQ(r.devices.size(), 1u);
  // The limit counts characters, not bytes: each of the 90 letters takes two bytes, so 80 of them
  // are 160 bytes.
  EXPECT_EQ(r.devices[0].name, name.substr(0, 160));
}

TEST_F(Receive, NewDevicesTakeTurnsAtTheHead) {
  Source b;
  const sync::Bytes payload = b.change(1);
  // The turn picks the first device modulo the three new ones, counted upwards from B. 5 gives 2,
  // so D leads; -1 also gives 2; the lowest 64-bit number gives 1, so C leads. Text that is no
  // number counts as 0.
  struct Case {
    std::string turn;
    std::vector<std::string> order;
  } cases[] = {
      {"0", {kB, kC, kD}},
      {"1", {kC, kD, kB}},
      {"5", {kD, kB, kC}},
      {"-1", {kD, kB, kC}},
      {"-9223372036854775808", {kC, kD, kB}},
      {"junk", {kB, kC, kD}},
  };
  for (const Case& c : cases) {
    Scene t;
    t.set(sync::kv::kTurn, c.turn);
    for (const char* dev : {kB, kC, kD}) t.put(dev, 1, header(), payload);
    t.device_row(kMe, 9);  // this device is never read
    t.put(kMe, 1, header(), payload);
    const sync::Received r = t.run();
    std::vector<std::string> got;
    for (const auto& row : r.devices) got.push_back(row.id);
    EXPECT_EQ(got, c.order) << c.turn;
  }
}

TEST_F(Receive, KnownDevicesComeFirst) {
  Source b;
  put(kB, 1, header(), b.change(1));
  put(kC, 1, header(), b.change(2));
  put(kC, 2, header(), b.change(3));
  // C sorts after B but has a row, so it is read first, starting after its position at file 2.
  device_row(kC, 1);
  const sync::Received r = run();
  ASSERT_EQ(r.devices.size(), 2u);
  EXPECT_EQ(r.devices[0].id, kC);
  EXPECT_EQ(r.devices[1].id, kB);
}

TEST_F(Receive, SnapshotsThatCannotBeAssembledArePassedOver) {
  Source b;
  const sync::Bytes payload = b.change(1);
  // A snapshot spans last - first + 1 files. 1 to 4097 is exactly the limit, but only one of its
  // files is at the place; 1 to 4098 is one too many. In the third case the number is 2 while the
  // range starts at 1, so the first part is missing.
  struct Case {
    const char* what;
    std::vector<std::int64_t> numbers;
    std::pair<std::int64_t, std::int64_t> snap;
  } cases[] = {
      {"claims 4,097 files", {1}, {1, 4097}},
      {"last below first", {5}, {5, 3}},
      {"a later part", {2}, {1, 2}},
      {"spans too many", {1}, {1, 4098}},
  };
  for (const Case& c : cases) {
    Scene t;
    for (std::int64_t n : c.numbers) t.put(kB, n, header(c.snap), payload);
    const sync::Received r = t.run();
    EXPECT_TRUE(r.payloads.empty()) << c.what;
    EXPECT_TRUE(r.devices.empty()) << c.what;
    EXPECT_FALSE(r.error_notice) << c.what;
    EXPECT_EQ(r.waiting, 1) << c.what;
  }
}

TEST_F(Receive, TheHighestFileNumberIsReadWithoutOverflow) {
  Source b;
  b.change(1);
  // A snapshot of a single file whose first and last are both the highest number. The save is made
  // before changes 2 and 3, which travel in C's files.
  put(kB, kMaxN, header(std::pair{kMaxN, kMaxN}, b.heads()), doc::save(b.d));
  put(kC, kMaxN - 1, header(), b.change(2));
  put(kC, kMaxN, header(), b.change(3));
  device_row(kC, kMaxN - 2);
  set(sync::kv::kClaims, std::string(R"({"dddddddddddddddd":9223372036854775807})"));
  set(sync::kv::kImported, "1");
  const sync::Received r = run();
  ASSERT_EQ(r.devices.size(), 2u);
  EXPECT_EQ(r.devices[0], (sync::DeviceRow{kC, "Laptop", kMaxN, 1700000000, 3, 0}));
  EXPECT_EQ(r.devices[1], (sync::DeviceRow{kB, "Laptop", kMaxN, 1700000000, 3, 1}));
  // Two files of C and one of B. The jump of B's position from 0 to the highest number does not
  // enter the count.
  EXPECT_EQ(r.read, 3);
  EXPECT_EQ(r.gap_notice, kCloud);  // the claim on D is above all D has at the place
  EXPECT_EQ(r.waiting, 0);          // imported: no waiting for D
}

TEST_F(Receive, AClaimAboveThePlaceRaisesTheCloudNotice) {
  set(sync::kv::kClaims, std::string(R"({"bbbbbbbbbbbbbbbb":5})"));
  Source b;
  for (int i = 1; i <= 3; ++i) put(kB, i, header(), b.change(i));
  const sync::Received r = run();
  EXPECT_EQ(r.gap_notice, kCloud);
  EXPECT_EQ(r.devices.at(0).pos, 3);
  EXPECT_EQ(r.waiting, 1);  // not imported yet: B is still waited for
  EXPECT_TRUE(r.unread.empty());
}

TEST_F(Receive, KnownHeadsDoNotSkipAFileWhileTheDocumentMissesDependencies) {
  Source b;
  const sync::Bytes first = b.change(1);
  const std::vector<std::string> known = b.heads();
  const sync::Bytes second = b.change(2), third = b.change(3);
  ASSERT_TRUE(doc::merge(mine, first).ok());
  // Merging the third change without the second leaves the document with a missing dependency. In
  // that state known heads must not be taken as proof that a file brings nothing new.
  ASSERT_TRUE(doc::merge(mine, third).ok());
  ASSERT_TRUE(doc::incomplete(mine));
  // Heads the document knows, yet the payload carries the missing change.
  put(kB, 1, header(std::nullopt, known), second);
  const sync::Received r = run();
  EXPECT_FALSE(doc::incomplete(mine));
  EXPECT_TRUE(doc::knows(mine, doc::heads(b.d)));
  EXPECT_TRUE(r.stash.empty());
  EXPECT_EQ(r.devices.at(0).pos, 1);
}

TEST_F(Receive, KnownHeadsAreNotMergedAgain) {
  Source b;
  const sync::Bytes payload = b.change(1);
  ASSERT_TRUE(doc::merge(mine, payload).ok());
  put(kB, 1, header(std::nullopt, b.heads()), sync::Bytes{1, 2, 3});  // not frames: would fail a merge
  const sync::Received r = run();
  EXPECT_FALSE(r.error_notice);
  // The position advances even though the payload was not looked at: passing over a known file
  // counts as having read it.
  EXPECT_EQ(r.devices.at(0).pos, 1);
  EXPECT_FALSE(r.changed);
}

TEST_F(Receive, ASnapshotPastTheLargestSaveIsPassedOverAsDamaged) {
  Source b;
  b.change(1);
  const sync::Bytes save = doc::save(b.d);
  const sync::Bytes p1(save.begin(), save.begin() + 10), p2(save.begin() + 10, save.end());
  put(kB, 1, header(std::pair{1, 2}, b.heads()), p1);
  put(kB, 2, header(std::pair{1, 2}, b.heads()), p2);
  // One byte less than the whole save, so the two parts together pass the limit while neither does
  // alone. The limit is not tied to this scene, so it is put back before the checks.
  sync::set_snapshot_limit_for_testing(save.size() - 1);
  const sync::Received r = run();
  sync::set_snapshot_limit_for_testing(0);
  EXPECT_TRUE(r.devices.empty());
  EXPECT_EQ(r.notices, std::vector<std::string>{kDamaged});
  EXPECT_EQ(r.waiting, 1);
  // The first run left the position where it was, so under the real limit the same two files are
  // read from the start and assembled.
  const sync::Received again = run();
  EXPECT_EQ(again.devices.at(0).pos, 2);
}

TEST_F(Receive, DatabaseAndTransportErrorsFail) {
  Source b;
  put(kB, 1, header(), b.change(1));
  // An input/output error is neither a missing nor an unusable file, so it fails the whole call
  // instead of becoming a notice. `receive` is called directly because `run` would record the
  // failure as a test error.
  place.errors.emplace(sync::file_name(kB, 1), store::Error::file(EIO));
  EXPECT_FALSE(sync::receive(me.db(), place, keys, map, mine).ok());
}

TEST(ReceiveReaders, HeadersAndSnapshotParts) {
  const sync::Bytes payload{7, 8, 9};
  const std::span<const std::uint8_t> parts[] = {payload};
  const crypt::Secret plain = sync::plaintext(header(std::pair{3, 5}), parts);
  auto split = sync::read_header(plain.span());
  ASSERT_TRUE(split);
  EXPECT_EQ(split->content, header(std::pair{3, 5}));
  EXPECT_EQ(sync::Bytes(split->payload.begin(), split->payload.end()), payload);
  // `snapshot_part` takes its Secret by value, so passing `plain` hands over a copy and the next
  // check can use it again.
  EXPECT_EQ(sync::snapshot_part(plain, 3, 5), payload);
  EXPECT_FALSE(sync::snapshot_part(plain, 3, 6));
  EXPECT_FALSE(sync::snapshot_part(sync::plaintext(header(), parts), 3, 5));
  // In the third case the length says 9 but two bytes follow. In the last the length fits and the
  // JSON is valid, but an empty object lacks the fields a header needs.
  struct Case {
    const char* what;
    sync::Bytes bytes;
  } bad[] = {
      {"empty", {}},
      {"three bytes", {0, 0, 0}},
      {"length past the end", {0, 0, 0, 9, '{', '}'}},
      {"not a header", {0, 0, 0, 2, '{', '}'}},
  };
  for (const Case& c : bad) EXPECT_FALSE(sync::read_header(c.bytes)) << c.what;
}

TEST(ReceiveReaders, Claims) {
  using Map = std::map<std::string, std::int64_t>;
  struct Case {
    const char* text;
    // An empty object is a valid answer with no claims, distinct from none. The largest signed
    // 64-bit number is accepted and the one above it refuses the whole text, as does a fraction, a
    // string or a nested object.
    std::optional<Map> want;
  } cases[] = {
      {"{}", Map{}},
      {R"({"a":1,"b":-2})", Map{{"a", 1}, {"b", -2}}},
      {R"({"a":9223372036854775807})", Map{{"a", kMaxN}}},
      {R"({"a":9223372036854775808})", std::nullopt},
      {R"({"a":1.5})", std::nullopt},
      {R"({"a":"1"})", std::nullopt},
      {R"({"a":{}})", std::nullopt},
      {"[1]", std::nullopt},
      {"", std::nullopt},
      {"{", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(sync::read_claims(c.text), c.want) << c.text;
}

TEST(ReceiveReaders, DevicePositionAndForgetting) {
  TempStore s;
  auto d = doc::load(s.db());
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*sync::device_pos(s.db(), kB), std::nullopt);
  ASSERT_TRUE(s.db().run("INSERT INTO sync_device(id, name, seen, pos, ack) VALUES (?1, '', 0, 12, 0)", kB).ok());
  EXPECT_EQ(*sync::device_pos(s.db(), kB), 12);
  EXPECT_FALSE(*sync::was_forgotten(*d, s.db(), kB));
  // The register's `uid` names the forgotten device and `dev` the one that wrote it. C therefore
  // counts as forgotten, and B, which only did the forgetting, does not.
  corvane::sync::state::Reg forget;
  forget.kind = "x";
  forget.uid = kC;
  forget.field = "v";
  forget.ms = 1000;
  forget.dev = kB;
  forget.val = "true";
  testing_support::record(s.db(), *d, {forget});
  EXPECT_TRUE(*sync::was_forgotten(*d, s.db(), kC));
  EXPECT_FALSE(*sync::was_forgotten(*d, s.db(), kB));
}

}  // namespace receive_test
}  // namespace
