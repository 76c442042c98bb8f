// Order keys: the documented examples, "no room" where no key fits, and a
// property test over random bounds against an independent search.
#include "core/sync/state/order_keys.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "core/sync/keys/crypt.h"

namespace {

namespace state = corvane::sync::state;
namespace crypt = corvane::sync::crypt;
using state::kKeyAlphabet;

std::vector<std::string> between(std::string_view lower, std::optional<std::string_view> upper, std::size_t n) {
  auto keys = state::keys_between(lower, upper, n);
  EXPECT_TRUE(keys.ok());
  EXPECT_TRUE(keys->has_value()) << lower << " .. " << upper.value_or("(none)");
  return keys->value_or(std::vector<std::string>{});
}

bool no_room(std::string_view lower, std::optional<std::string_view> upper) {
  auto keys = state::keys_between(lower, upper, 1);
  EXPECT_TRUE(keys.ok());
  return !keys->has_value();
}

TEST(OrderKeys, FirstKeyAndAdjacentDigits) {
  auto k = between("", std::nullopt, 1);
  ASSERT_EQ(k.size(), 1u);
  EXPECT_EQ(k[0].size(), 3u);
  EXPECT_EQ(k[0][0], '6');
  EXPECT_NE(k[0].back(), '0');
  auto ab = between("a", "b", 1);
  EXPECT_EQ(ab[0].substr(0, 2), "a6");
  EXPECT_EQ(ab[0].size(), 4u);
  auto mid = between("0", "z", 1);
  EXPECT_EQ(mid[0][0], kKeyAlphabet[(0 + 61) / 2]);
}

TEST(OrderKeys, ABatchSharesOneStemWithBase62Suffixes) {
  auto keys = between("", std::nullopt, 100);
  ASSERT_EQ(keys.size(), 100u);
  const std::string stem = keys[0].substr(0, 3);
  EXPECT_EQ(keys[0], stem + "00");
  EXPECT_EQ(keys[61], stem + "0z");
  EXPECT_EQ(keys[62], stem + "10");
  EXPECT_EQ(keys[99], stem + "1b");
  EXPECT_EQ(between("", std::nullopt, 62).back().size(), 4u);
  EXPECT_EQ(between("", std::nullopt, 63).back().size(), 5u);
}

TEST(OrderKeys, NoRoomIsItsOwnAnswer) {
  EXPECT_TRUE(no_room("6ab", "6ab00"));
  EXPECT_TRUE(no_room("6ab", "6ab0"));
  EXPECT_TRUE(no_room("", "0"));
  EXPECT_TRUE(no_room("", ""));
  EXPECT_TRUE(no_room("b", "a"));
  EXPECT_TRUE(no_room("ab", "ab"));
  EXPECT_TRUE(no_room("abc", "ab"));
  EXPECT_TRUE(no_room("a~", std::nullopt));
  EXPECT_TRUE(no_room("", "~"));
  EXPECT_TRUE(no_room("a", "b\xc3\xa9"));
  EXPECT_FALSE(no_room("6ab", "6ab01"));
  EXPECT_FALSE(no_room("6ab", "6ab001"));
  EXPECT_FALSE(no_room("", "01"));
  EXPECT_FALSE(no_room("zzz", std::nullopt));
}

// A random source that fails, and one interrupted twice before it answers.
long failing(void*, std::size_t, unsigned) {
  errno = EIO;
  return -1;
}
int interruptions = 0;
long interrupted(void* buffer, std::size_t size, unsigned) {
  if (interruptions++ < 2) {
    errno = EINTR;
    return -1;
  }
  std::memset(buffer, 7, size);
  return static_cast<long>(size);
}

TEST(OrderKeys, RandomSourceFailureIsReported) {
  crypt::set_random_source_for_testing(failing);
  auto keys = state::keys_between("", std::nullopt, 1);
  crypt::set_random_source_for_testing(nullptr);
  ASSERT_FALSE(keys.ok());
  EXPECT_EQ(keys.error().text(), "The system has no random numbers to give.");

  interruptions = 0;
  crypt::set_random_source_for_testing(interrupted);
  auto again = state::keys_between("", std::nullopt, 1);
  crypt::set_random_source_for_testing(nullptr);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(interruptions, 3);
}

// Whether some key made of the alphabet and not ending in "0" lies strictly
// between the bounds, by trying candidates: if any such key K exists, one
// of these does too (a prefix of the upper key, or the upper key's first
// digits, one smaller digit and enough "z"s to pass K).
bool room_exists(const std::string& lower, const std::optional<std::string>& upper) {
  if (!state::order_key_chars(lower) || (upper && !state::order_key_chars(*upper))) return false;
  if (!upper) return true;  // lower + "z" is always above lower
  auto fits = [&](const std::string& k) { return !k.empty() && k.back() != '0' && lower < k && k < *upper; };
  const std::string zs(lower.size() + upper->size() + 2, 'z');
  for (std::size_t j = 0; j <= upper->size(); ++j) {
    if (fits(upper->substr(0, j))) return true;
    if (j == upper->size()) break;
    for (char c : kKeyAlphabet)
      if (c < (*upper)[j] && fits(upper->substr(0, j) + c + zs)) return true;
  }
  return false;
}

TEST(OrderKeys, PropertyEveryKeyInsideAndNoRoomExactlyWhenNoneFits) {
  std::mt19937 rng(20261217);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // Keys favouring the digits at the alphabet's edges, where the walk turns.
  auto key = [&](std::size_t max_len) {
    static const std::string edges = "00001yzzzab";
    std::string k;
    for (std::size_t n = pick(max_len + 1); n > 0; --n)
      k += pick(2) ? edges[pick(edges.size())] : kKeyAlphabet[pick(kKeyAlphabet.size())];
    return k;
  };
  const std::size_t counts[] = {1, 1, 1, 2, 61, 62, 63, 3844, 3845, 5000};
  int rooms = 0, full = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string lower = key(5);
    std::optional<std::string> upper;
    switch (pick(9)) {
      case 0: break;
      case 1: upper = lower; break;
      case 2: upper = lower + std::string(1 + pick(3), '0'); break;
      case 3: upper = lower + std::string(pick(3), '0') + kKeyAlphabet[1 + pick(61)]; break;
      case 4:  // the next digit at the last position: adjacent keys
        if (!lower.empty() && lower.back() != 'z') {
          upper = lower;
          upper->back() = kKeyAlphabet[kKeyAlphabet.find(lower.back()) + 1];
        }
        break;
      case 5: upper = key(5); break;
      case 6: upper = lower + key(2); break;
      case 7: upper = lower.substr(0, lower.size() / 2) + "~"; break;
      default:
        upper = key(5);
        if (*upper < lower) std::swap(*upper, lower);
    }
    const std::size_t count = counts[pick(std::size(counts))];
    auto keys = state::keys_between(lower, upper ? std::optional<std::string_view>(*upper) : std::nullopt, count);
    ASSERT_TRUE(keys.ok());
    const bool room = room_exists(lower, upper);
    ASSERT_EQ(keys->has_value(), room) << "'" << lower << "' .. '" << upper.value_or("(none)") << "'";
    if (!room) {
      ++full;
      continue;
    }
    ++rooms;
    const auto& ks = **keys;
    ASSERT_EQ(ks.size(), count);
    if (count == 1) {
      EXPECT_NE(ks[0].back(), '0');
    }
    for (std::size_t i = 0; i < ks.size(); ++i) {
      ASSERT_TRUE(state::order_key_chars(ks[i]) && !ks[i].empty());
      ASSERT_LT(lower, ks[i]) << ks[i];
      if (upper) {
        ASSERT_LT(ks[i], *upper) << lower << " .. " << *upper;
      }
      if (i > 0) {
        ASSERT_LT(ks[i - 1], ks[i]);
      }
    }
  }
  // Both answers were met often enough to mean something.
  EXPECT_GT(rooms, 1000);
  EXPECT_GT(full, 300);
}

}  // namespace
