// The header of a device's sync file: its compact form, what a reader takes
// and what it refuses, and the plaintext around it.
#include "core/sync/keys/content.h"

#include <gtest/gtest.h>

namespace {

namespace sync = corvane::sync;
using sync::Content;

// A record with every field away from its default: a name beyond ASCII, `seen` filled out of
// order, and two heads of 64 digits.
Content sample() {
  Content c;
  c.at = 1700000000;
  c.name = "Kuchnia „laptop”";
  c.snap = std::pair<std::int64_t, std::int64_t>(4, 6);
  c.seen = {{"bbbbbbbbbbbbbbbb", 3}, {"aaaaaaaaaaaaaaaa", 12}};
  c.heads = {std::string(64, 'a'), std::string(64, '0')};
  return c;
}

// Pins the exact text, not just its meaning. An empty record still writes all five keys, with
// `snap` as null. The second record shows a negative time, an escaped quote in the name, and
// `seen` given as b, a but written as a, b.
TEST(Content, WritesCompactWithTheKeysInOrder) {
  EXPECT_EQ(Content().serialize(), R"({"at":0,"name":"","snap":null,"seen":{},"heads":[]})");
  Content c;
  c.at = -5;
  c.name = "a\"b";
  c.snap = std::pair<std::int64_t, std::int64_t>(1, 3);
  c.seen = {{"b", 2}, {"a", 9}};
  c.heads = {"x", "y"};
  EXPECT_EQ(c.serialize(), R"({"at":-5,"name":"a\"b","snap":[1,3],"seen":{"a":9,"b":2},"heads":["x","y"]})");
}

// Equality here covers every field. `big` takes the numbers to both ends of 64 signed bits, and
// its snap runs from the largest number to 0, which reads back because the reader checks the type
// of the two numbers and not their order.
TEST(Content, WrittenHeadersReadBackEqual) {
  Content big = sample();
  big.at = std::numeric_limits<std::int64_t>::min();
  big.snap = std::pair(std::numeric_limits<std::int64_t>::max(), std::int64_t{0});
  for (const Content& c : {Content(), sample(), big}) {
    auto back = Content::deserialize(c.serialize());
    ASSERT_TRUE(back.has_value()) << c.serialize();
    EXPECT_EQ(*back, c);
  }
}

// Each text is compared with a full record, so a field left out must come back as its default and
// not merely be tolerated. The cases also vary the key order, the white space, and the object and
// array shapes.
TEST(Content, ReadsWhatOtherWritersMayLeaveOut) {
  struct Case {
    std::string text;
    Content want;
  };
  Content plain;
  plain.at = 7;
  plain.name = "n";
  plain.seen = {{"d", 1}};
  Content headed = plain;
  headed.heads = {"h"};
  Content snapped = plain;
  snapped.snap = std::pair<std::int64_t, std::int64_t>(2, 2);
  const Case cases[] = {
      {R"({"at":7,"name":"n","seen":{"d":1}})", plain},
      {R"({"seen":{"d":1},"name":"n","at":7,"snap":null})", plain},
      {R"( { "at" : 7 , "name" : "n" , "seen" : {"d":1}, "heads": ["h"] } )", headed},
      {R"([7,"n",null,{"d":1}])", plain},
      {R"([7,"n",null,{"d":1},["h"]])", headed},
      {R"([7,"n",[2,2],{"d":1}])", snapped},
  };
  for (const Case& c : cases) {
    auto got = Content::deserialize(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// The list goes from wrong keys and numbers through missing fields and wrong types to arrays of
// the wrong length, bare values and broken text. 1e3 is refused although its value is whole,
// because it is written as a floating-point number, and 18446744073709551615 is 2^64 - 1, past the
// signed range.
TEST(Content, RefusesEveryOtherShape) {
  const std::string cases[] = {
      R"({"at":1,"name":"","seen":{},"heads":[],"extra":1})",  // a sixth key
      R"({"at":1,"name":"","seen":{},"at":2})",                // a key twice
      R"({"at":1,"name":"","seen":{"d":1,"d":2}})",            // a key twice, inside
      R"({"at":1.5,"name":"","seen":{}})",
      R"({"at":1e3,"name":"","seen":{}})",
      R"({"at":"1","name":"","seen":{}})",
      R"({"at":18446744073709551615,"name":"","seen":{}})",
      R"({"at":1,"name":"","seen":{"d":{}}})",  // a seen value that is an object
      R"({"at":1,"name":"","seen":{"d":1.0}})",
      R"({"at":1,"name":"","seen":[]})",
      R"({"at":1,"name":null,"seen":{}})",
      R"({"name":"","seen":{}})",
      R"({"at":1,"seen":{}})",
      R"({"at":1,"name":""})",
      R"({"at":1,"name":"","seen":{},"snap":[1]})",
      R"({"at":1,"name":"","seen":{},"snap":[1,2,3]})",
      R"({"at":1,"name":"","seen":{},"snap":[1,"2"]})",
      R"({"at":1,"name":"","seen":{},"snap":{}})",
      R"({"at":1,"name":"","seen":{},"heads":[1]})",
      R"({"at":1,"name":"","seen":{},"heads":null})",
      R"({"at":1,"name":"","seen":{},"heads":[[]]})",  // too deep
      R"([1,"",null])",
      R"([1,"",null,{},[],0])",
      R"([1,"",null,{},null])",
      R"("at")",
      "1",
      "",
      "{",
      R"({"at":1,"name":"","seen":{}} x)",
  };
  for (const std::string& text : cases) EXPECT_FALSE(Content::deserialize(text).has_value()) << text;
}

TEST(Content, SizeAndNestingAreBoundedBeforeParsing) {
  Content c;
  // The name alone fills the limit, so the keys and punctuation around it push the header over.
  c.name = std::string(sync::kMaxHeaderSize, 'x');
  EXPECT_FALSE(Content::deserialize(c.serialize()).has_value());
  // An empty record is 51 bytes of JSON, so this header comes to kMaxHeaderSize - 60 + 51, nine
  // bytes under the limit.
  c.name = std::string(sync::kMaxHeaderSize - 60, 'x');
  EXPECT_TRUE(Content::deserialize(c.serialize()).has_value());
  // Nesting deep enough to hurt a recursive reader never reaches one.
  std::string deep = R"({"at":1,"name":"","seen":{},"heads":)" + std::string(100000, '[') +
                     std::string(100000, ']') + "}";
  // At a little over 200,000 bytes the text is well within the size limit, so it is the depth
  // limit that refuses it.
  EXPECT_FALSE(Content::deserialize(deep).has_value());
}

TEST(Content, PlaintextIsLengthHeaderPayload) {
  const Content c = sample();
  const std::vector<std::uint8_t> a{1, 2}, b{3};
  const std::span<const std::uint8_t> parts[] = {a, b};
  const auto plain = sync::plaintext(c, parts);
  const std::string header = c.serialize();
  // Four length bytes, the header, and three payload bytes gathered from two parts.
  ASSERT_EQ(plain.size(), 4 + header.size() + 3);
  // Byte 0 must hold the highest bits and byte 3 the lowest, which tells big-endian from
  // little-endian.
  EXPECT_EQ(plain.data()[0], header.size() >> 24);
  EXPECT_EQ(plain.data()[3], header.size() & 0xff);
  auto back = sync::read_plaintext(plain.span());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->content, c);
  EXPECT_EQ(std::vector<std::uint8_t>(back->payload.begin(), back->payload.end()),
            (std::vector<std::uint8_t>{1, 2, 3}));

  // Without payload the length equals the bytes that follow it, the largest value that reads.
  // Cutting off one byte, as done further down, is therefore enough to make it run past the end.
  const auto empty = sync::plaintext(c, {});
  auto none = sync::read_plaintext(empty.span());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->payload.empty());
  // A length past the end, or fewer than four bytes, does not read.
  EXPECT_FALSE(sync::read_plaintext(empty.span().first(empty.size() - 1)).has_value());
  EXPECT_FALSE(sync::read_plaintext(empty.span().first(3)).has_value());
}

}  // namespace
