/*
 * Tests the name parser on a table of names, then asks both staleness checks about this process's
 * own id, so no second process is needed. The temporaries themselves are not created: for this id
 * the answer comes from the claims and process start times. A claim lasts as long as its object's
 * scope.
 */
#include "core/base/leftover.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "core/testing/support.h"

namespace {

TEST(Leftover, ParsesOnlyTheTemporaryPattern) {
  struct Case {
    const char* name;
    std::optional<std::string> stem;
    pid_t pid;
  };
  // A process id may have at most nine digits: the last name has eleven and is refused before it
  // could overflow. ".x..tmp" fails because nothing follows its last dot.
  const Case cases[] = {
      {".corvane-1.sqlite.4242.tmp", ".corvane-1.sqlite", 4242},
      {".Corvane export 2024-05-01.7.tmp", ".Corvane export 2024-05-01", 7},
      {".x.0.tmp", std::nullopt, 0},
      {".x.12a.tmp", std::nullopt, 0},
      {".x..tmp", std::nullopt, 0},
      {"x.tmp", std::nullopt, 0},
      {".x.12.tmp-journal", std::nullopt, 0},
      {".x.12345678901.tmp", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto parsed = leftover::parse(c.name);
    ASSERT_EQ(parsed.has_value(), c.stem.has_value()) << c.name;
    if (!parsed) continue;
    EXPECT_EQ(parsed->stem, *c.stem);
    EXPECT_EQ(parsed->pid, c.pid);
  }
}

TEST(Leftover, OwnTemporaryIsStaleUnlessClaimed) {
  testing_support::TempDir dir;
  const auto path = dir / ".a.tmp";
  EXPECT_TRUE(leftover::stale(path, ::getpid()));
  {
    // The claim matches by prefix, so it also covers the "-journal" path below.
    leftover::Claim writing(path);
    EXPECT_FALSE(leftover::stale(path, ::getpid()));
    EXPECT_FALSE(leftover::stale(path.string() + "-journal", ::getpid()));
  }
  EXPECT_TRUE(leftover::stale(path, ::getpid()));
}

// A proof in a temporary's name says what its mark would: this boot and
// namespace, that process id and its start. Anything else proves nothing.
TEST(Leftover, ProofInANameIsTheMarksProof) {
  const auto proof = leftover::proof();
  if (!proof) GTEST_SKIP() << "this system does not say who a process is";
  testing_support::TempDir dir;
  const auto path = dir / ".a.tmp";
  const pid_t me = ::getpid();
  const std::string digest = proof->substr(0, proof->find('-'));
  EXPECT_EQ(digest.size(), 16u);
  EXPECT_EQ(proof->find_first_of("/\\ \n"), std::string::npos);
  struct Case {
    std::string proof;
    bool stale;
  };
  // Start time 1 differs from the running process's own, so it stands for an earlier holder of the
  // id. The claim comes after this loop because the first case needs the path unclaimed.
  const Case cases[] = {
      {*proof, true},                    // this process, not writing it
      {digest + "-1", true},             // a killed process that had this id
      {"0000000000000000-1", false},     // another boot or namespace
      {digest + "-", false},
      {digest + "-1x", false},
      {digest, false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(leftover::stale_proven(path, me, c.proof), c.stale) << c.proof;
  leftover::Claim writing(path);
  EXPECT_FALSE(leftover::stale_proven(path, me, *proof));
}

}  // namespace
