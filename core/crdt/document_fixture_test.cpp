// A small saved document kept in the tree with its heads, so that any
// change of the byte form shows as a failing test and a diff of the
// fixture. The document is rebuilt here from fixed actors; after a
// deliberate format change, CORVANE_UPDATE_FIXTURES=1 writes it again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/crdt/doc.h"
#include "core/testing/support.h"

namespace {
namespace document_fixture_test {

using namespace corvane::crdt;
namespace fs = std::filesystem;

fs::path fixture_dir() {
  const char* dir = std::getenv("CORVANE_SOURCE_DIR");
  const fs::path root = dir && *dir ? fs::path(dir) : fs::path(__FILE__).parent_path().parent_path().parent_path();
  return root / "core" / "crdt" / "testdata";
}

std::string hex(ByteView b) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    out += digits[b[i] >> 4];
    out += digits[b[i] & 15];
    if (i % 32 == 31 || i + 1 == b.size()) out += '\n';
  }
  return out;
}

Bytes unhex(const std::string& text) {
  Bytes out;
  int half = -1;
  for (char c : text) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (half < 0) {
      half = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(half << 4 | v));
      half = -1;
    }
  }
  return out;
}

std::string heads_text(const Document& d) {
  std::string out;
  for (const Hash& h : d.heads()) out += hex(h).substr(0, 64) + "\n";
  return out;
}

Actor actor(std::uint8_t n) {
  Actor a{};
  a.fill(n);
  a[16] = 0;
  return a;
}

void commit(Document& d, std::uint8_t who, std::vector<Write> writes) {
  auto h = d.commit(actor(who), writes);
  ASSERT_TRUE(h.ok() && h->has_value());
}

// Two writers, a concurrent pair left standing, an overwrite, a delete and
// one change large enough to travel deflated.
Document build() {
  Document a, b;
  commit(a, 1, {{"t u1 s", "10 aa \"milk\""}, {"t u1 o", "10 aa \"a\""}});
  commit(a, 1, {{"t u1 s", "11 aa \"oat milk\""}});
  commit(b, 2, {{"t u1 o", "12 bb \"b\""}, {"t u2 s", "12 bb \"bread\""}});
  commit(b, 2, {{"t u2 s", std::nullopt}, {"t u3 note", "13 bb \"" + std::string(300, 'n') + "\""}});
  EXPECT_TRUE(a.load_incremental(b.save()).ok());
  return a;
}

// The chunk of the large change: it also shows when this build's zlib
// deflates differently from the one that wrote the fixture, which would
// make other builds' large changes unreadable here.
std::string deflated_chunk(const Document& d) {
  for (const Change* c : d.changes_after({})) {
    if (c->body().size() >= kDeflateFrom) return hex(c->chunk());
  }
  return "";
}

TEST(DocumentFixture, TheSavedFormIsStable) {
  Document d = build();
  const std::string saved = hex(d.save()), heads = heads_text(d), deflated = deflated_chunk(d);
  if (const char* up = std::getenv("CORVANE_UPDATE_FIXTURES"); up && std::string(up) == "1") {
    testing_support::write_file(fixture_dir() / "small.doc.hex", saved);
    testing_support::write_file(fixture_dir() / "small.heads", heads);
    testing_support::write_file(fixture_dir() / "deflated.change.hex", deflated);
  }
  EXPECT_EQ(saved, testing_support::read_file(fixture_dir() / "small.doc.hex"));
  EXPECT_EQ(heads, testing_support::read_file(fixture_dir() / "small.heads"));
  EXPECT_EQ(deflated, testing_support::read_file(fixture_dir() / "deflated.change.hex"));
  EXPECT_EQ(deflated.substr(16, 2), "02");  // the type byte
}

TEST(DocumentFixture, TheFixtureReadsBack) {
  const std::string text = testing_support::read_file(fixture_dir() / "small.doc.hex");
  auto d = Document::load(unhex(text));
  ASSERT_TRUE(d.ok()) << d.error().text;
  EXPECT_EQ(hex(d->save()), text);
  EXPECT_EQ(heads_text(*d), testing_support::read_file(fixture_dir() / "small.heads"));
  EXPECT_EQ(d->keys(), (std::vector<std::string>{"t u1 o", "t u1 s", "t u3 note"}));
  EXPECT_EQ(d->values("t u1 o").size(), 2u);
  ASSERT_EQ(d->values("t u1 s").size(), 1u);
  EXPECT_EQ(d->values("t u1 s")[0].text, "11 aa \"oat milk\"");
  // The deflated chunk reads back into the same document.
  EXPECT_TRUE(d->load_incremental(unhex(testing_support::read_file(fixture_dir() / "deflated.change.hex"))).ok());
  EXPECT_EQ(hex(d->save()), text);
}

}  // namespace document_fixture_test
}  // namespace
