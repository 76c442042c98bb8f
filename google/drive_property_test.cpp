// The Drive carrier against a map of names to bytes: random puts, removes
// and gets over a few names, with identical copies of a name slipped in
// behind the carrier's back now and then (as two devices racing to create
// it leave them). After every step each name reads as the model says, the
// list is the model's names, and no write touched another name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>

#include "google/drive.h"
#include "google/fake/google.h"
#include "google/fake/seams.h"
#include "google/seams.h"

namespace {

using corvane::sync::Bytes;

constexpr char kRefresh[] = "1//fake-refresh";

TEST(DriveProperty, ActsAsAMapOfNamesToBytes) {
  setenv("no_proxy", "127.0.0.1", 1);
  google::fake::Google fake;
  google::Token t;
  t.access_token = google::Secret::of_text(fake.grant(kRefresh));
  t.refresh_token = google::Secret::of_text(kRefresh);
  t.expires_at = google::now() + 3600;
  google::Drive drive(google::Grant{"", {}, t.to_json(), nullptr}, fake.endpoints(), google::fake::quick_policy(),
                      fake.ca_pem());

  const std::vector<std::string> names = {"manifest.cvn", "account.key", "devices/0123456789abcdef/1.cvn",
                                          "devices/0123456789abcdef/2.cvn"};
  std::map<std::string, Bytes> model;
  std::mt19937 random(20261217);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };

  for (int step = 0; step < 60; ++step) {
    const std::string& name = names[pick(static_cast<int>(names.size()))];
    const int what = pick(10);
    // Every other name's copies, to see that this step leaves them alone.
    std::map<std::string, std::vector<std::string>> before;
    for (const auto& f : fake.files())
      if (f.name != name) before[f.name].push_back(f.id + ":" + f.bytes);

    if (what < 5) {
      Bytes bytes(static_cast<std::size_t>(pick(40)), static_cast<std::uint8_t>('a' + pick(3)));
      ASSERT_TRUE(drive.put(name, bytes)) << step;
      model[name] = bytes;
    } else if (what < 7) {
      ASSERT_TRUE(drive.remove(name)) << step;
      model.erase(name);
    } else if (what < 9 && model.contains(name)) {
      // An identical copy, newer or older than the one the carrier made.
      const Bytes& b = model[name];
      fake.add_file(name, std::string(b.begin(), b.end()),
                    pick(2) ? "2000-01-01T00:00:00.000Z" : "2099-01-01T00:00:00.000Z");
    }

    std::map<std::string, std::vector<std::string>> after;
    for (const auto& f : fake.files())
      if (f.name != name) after[f.name].push_back(f.id + ":" + f.bytes);
    ASSERT_EQ(before, after) << "step " << step << " touched another name";

    store::Result<std::optional<Bytes>> got = drive.get(name);
    ASSERT_TRUE(got) << got.error().text();
    ASSERT_EQ(got->has_value(), model.contains(name)) << step;
    if (*got) {
      ASSERT_TRUE(**got == model[name]) << step;
    }
    store::Result<std::vector<std::string>> listed = drive.list();
    ASSERT_TRUE(listed);
    std::vector<std::string> expected;
    for (const auto& [n, b] : model) expected.push_back(n);
    ASSERT_EQ(*listed, expected) << step;
  }
}

}  // namespace
