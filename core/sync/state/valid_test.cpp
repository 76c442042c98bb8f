// Register value checks: every row of the table with its edges, then values
// generated one change away from valid ones, each of which must fail.
#include "core/sync/state/valid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace state = corvane::sync::state;
using nlohmann::json;
using state::Reg;

// `val` is raw JSON text, so a string value needs its own quotes inside the literal. The default
// stamp and device id both pass, which leaves a row that omits them testing only its kind, uid,
// field and value.
Reg make(std::string kind, std::string uid, std::string field, std::string val, std::int64_t ms = 1000,
         std::string dev = "dev1") {
  Reg r;
  r.kind = std::move(kind);
  r.uid = std::move(uid);
  r.field = std::move(field);
  r.val = std::move(val);
  r.ms = ms;
  r.dev = std::move(dev);
  return r;
}

// The longest id that is accepted, and one character more.
const std::string kId80(80, 'a');
const std::string kId81(81, 'a');
// JSON text of an object. `json(kPlace).dump()` wraps it in a JSON string, the form the place
// field takes; passed bare it is an object, and its row expects a refusal.
const std::string kPlace = R"({"name":"Cafe","address":"1 Main St","lat":52.2,"lon":21.0,"url":""})";

TEST(ValidValue, OneTableOfCases) {
  struct Case {
    Reg reg;
    bool ok;
  };
  // Most limits appear as a pair, the last accepted value and the first refused one. 1099511627776
  // is 2^40, the largest time number, and 18446744073709551615 is 2^64 - 1, which no signed 64-bit
  // integer can hold. Among the stamps, -kMaxMs equals kMaxDemotedMs, the top of the demoted band,
  // so adding 1 lands in the gap between the bands. When a limit in the checks changes, both rows
  // of its pair have to move.
  const Case cases[] = {
      // Lines.
      {make("t", "u1", "s", R"("buy milk")"), true},
      {make("l", "u1", "s", R"("a\nb")"), false},
      {make("t", "u1", "p", R"(["","a1"])"), true},
      {make("t", "u1", "p", R"(["par","a1","x"])"), false},
      {make("t", "u1", "p", R"(["par",""])"), false},
      {make("l", "u1", "o", R"("Zz9")"), true},
      {make("l", "u1", "o", R"("")"), false},
      {make("l", "u1", "o", R"("a-b")"), false},
      {make("t", "u1", "at", R"(["2024-05-01","","~"])"), true},
      {make("t", "u1", "at", R"(["2024-05-01","par_1","a1"])"), true},
      {make("t", "u1", "at", R"(["2024-02-30","","a1"])"), false},
      {make("t", "u1", "at", R"(["2024-05-01","","~~"])"), false},
      {make("t", "u1", "at", R"(["2024-05-01",""])"), false},
      {make("t", "u1", "in", R"("  \tXX")"), true},
      {make("t", "u1", "in", R"(" X ")"), false},
      {make("t", "u1", "in", R"("")"), true},
      {make("t", "u1", "in", json(std::string(400, ' ')).dump()), true},
      {make("t", "u1", "in", json(std::string(401, ' ')).dump()), false},
      {make("l", "u1", "gone", R"("task9")"), true},
      {make("t", "u1", "gone", R"("task9")"), false},
      {make("l", "u1", "note", R"("x")"), false},
      // Task fields.
      {make("t", "u1", "rem", "-1"), true},
      {make("t", "u1", "rem", "-2"), false},
      {make("t", "u1", "done", "1099511627776"), true},
      {make("t", "u1", "done", "1099511627777"), false},
      {make("t", "u1", "added", "null"), true},
      {make("t", "u1", "added", "1.0"), false},
      {make("t", "u1", "rem", "18446744073709551615"), false},
      {make("t", "u1", "slot", "null"), true},
      {make("t", "u1", "slot", "[null,30]"), true},
      {make("t", "u1", "slot", "[0,1440]"), true},
      {make("t", "u1", "slot", "[0,1441]"), false},
      {make("t", "u1", "slot", "[-1,30]"), false},
      {make("t", "u1", "slot", "[30]"), false},
      {make("t", "u1", "note", R"("")"), true},
      {make("t", "u1", "link", R"("https://example.org")"), true},
      {make("t", "u1", "link", "null"), false},
      {make("t", "u1", "rout", "null"), true},
      {make("t", "u1", "rout", json(kId80).dump()), true},
      {make("t", "u1", "rout", json(kId81).dump()), false},
      {make("t", "u1", "drop", "null"), true},
      {make("t", "u1", "drop", R"(["2024-05-01",100,"- [ ] a",null,"p1",3,"a"])"), true},
      {make("t", "u1", "drop", R"(["2024-05-01",100,"",null,null,-5,"",[]])"), true},
      {make("t", "u1", "drop", R"(["2024-05-01",100,"",null,null,0,"",["u1","u2"]])"), true},
      {make("t", "u1", "drop", R"(["2024-05-01",100,"",null,null,0,"",["u 1"]])"), false},
      {make("t", "u1", "drop", R"(["2024-05-01",100,"",null,null,0,"","u1"])"), false},
      {make("t", "u1", "drop", R"(["2024-05-01",100,"",null,null,0])"), false},
      {make("t", "u1", "drop", R"(["2024-05-01",100,"",null,null,0.5,""])"), false},
      {make("t", "u1", "place", "null"), true},
      {make("t", "u1", "place", json(kPlace).dump()), true},
      {make("t", "u1", "place", json(R"({"name":"x","lat":100,"lon":0})").dump()), false},
      {make("t", "u1", "place", json("not a place").dump()), false},
      {make("t", "u1", "place", kPlace), false},
      {make("t", "u1", "mute", "true"), true},
      {make("t", "u1", "mute", "1"), false},
      // Routines.
      {make("r", "r1", "text", R"("stretch")"), true},
      {make("r", "r1", "rule", R"("{\"unit\":\"day\",\"start\":\"2024-05-01\"}")"), true},
      {make("r", "r1", "rule", R"("{\"unit\":\"day\"}")"), false},
      {make("r", "r1", "rem", "null"), true},
      {make("r", "r1", "rem", R"("09:00")"), true},
      {make("r", "r1", "min", "0"), false},
      {make("r", "r1", "min", "1"), true},
      {make("r", "r1", "min", "1440"), true},
      {make("r", "r1", "min", "1441"), false},
      {make("r", "r1", "paused", "false"), true},
      {make("r", "r1", "gone", R"("r2")"), true},
      {make("r", "r1", "gone", "null"), false},
      // Hand-outs, purchases, tracking, focus, settings, devices.
      {make("g", "r1/2024-05-01", "task", R"("")"), true},
      {make("g", "day-closed/2024-05-01", "task", R"("t1")"), true},
      {make("g", "r1", "task", R"("")"), false},
      {make("g", "r1/2024-5-1", "task", R"("")"), false},
      {make("g", "r1/2024-05-01", "task", "null"), false},
      {make("b", "hat", "on", "true"), true},
      {make("b", "hat", "buy", "[10,1700000000]"), true},
      {make("b", "hat", "buy", "[10]"), false},
      {make("k", "s1", "v", R"(["t1",1,2])"), true},
      {make("k", "s1", "v", R"(["",1,2])"), false},
      {make("k", "s1", "gone", "true"), true},
      {make("f", "f1", "v", R"(["read",1,2,null])"), true},
      {make("f", "f1", "v", R"(["read",1,2,3,{"not":"examined"}])"), true},
      {make("f", "f1", "v", R"(["read",1,2])"), false},
      {make("f", "f1", "v", R"(["read",1,2,3,4,5])"), false},
      {make("s", "panda_name", "v", R"("Bao")"), true},
      {make("s", "labels", "v", "null"), true},
      {make("s", "theme", "v", R"("dark")"), false},
      {make("x", "0123456789abcdef", "v", "true"), true},
      {make("x", "0123456789abcdef", "fork", "false"), true},
      {make("x", "0123456789abcdef", "gone", "true"), false},
      // The register around the value.
      {make("t", "u1", "s", "not json"), false},
      {make("tt", "u1", "s", R"("a")"), false},
      {make("", "u1", "s", R"("a")"), false},
      {make("q", "u1", "s", R"("a")"), false},
      {make("t", "", "s", R"("a")"), false},
      {make("t", kId80, "s", R"("a")"), true},
      {make("t", kId81, "s", R"("a")"), false},
      {make("t", "a/b_c-D9", "s", R"("a")"), true},
      {make("t", "a.b", "s", R"("a")"), false},
      {make("t", "u1", "s", R"("a")", 1000, kId80), true},
      {make("t", "u1", "s", R"("a")", 1000, kId81), false},
      {make("t", "u1", "s", R"("a")", 1000, "a/b"), false},
      {make("t", "u1", "s", R"("a")", 1000, ""), false},
      {make("t", "u1", "s", R"("a")", 0), false},
      {make("t", "u1", "s", R"("a")", 1), true},
      {make("t", "u1", "s", R"("a")", state::kMaxMs), true},
      {make("t", "u1", "s", R"("a")", state::kMaxMs + 1), false},
      {make("t", "u1", "s", R"("a")", -state::kMaxMs), true},
      {make("t", "u1", "s", R"("a")", -state::kMaxMs + 1), false},
      {make("t", "u1", "s", R"("a")", state::kMinDemotedMs), true},
      {make("t", "u1", "s", R"("a")", state::kMinDemotedMs - 1), false},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure. The rows carry no
  // names, so the message prints the whole register.
  for (const Case& c : cases)
    EXPECT_EQ(state::valid_value(c.reg), c.ok)
        << c.reg.kind << " " << c.reg.uid << " " << c.reg.field << " " << c.reg.val << " ms " << c.reg.ms << " dev "
        << c.reg.dev;
}

// A value another device sends is no larger than a write on this device
// could make it: the description limit, a day's page for a line, a link as
// a link field keeps it, a rule that reads, a focus session's text.
TEST(ValidValue, NothingLargerThanALocalWriteTakes) {
  // Turns plain text into a JSON string with its escapes: the line break in "stretch\nand more" is
  // written as a backslash and an n, and parsing restores it before line_text looks for it.
  auto text = [](const std::string& s) { return json(s).dump(); };
  // Used as it stands for the readable rule, and again with 4 MiB of spaces after it. Trailing
  // blanks are legal JSON, so that second row expects a refusal on size, not on syntax.
  const std::string kRule = R"({"unit":"week","every":2,"weekdays":[1],"start":"2024-05-06"})";
  // The first two elements of a dropped block, with the array left open; each row that uses it
  // appends the remaining elements and the closing bracket.
  const std::string kDrop = R"(["2024-05-01",100,)";
  struct Case {
    const char* what;
    Reg reg;
    bool ok;
  } cases[] = {
      {"a note of 20,000 characters", make("t", "u1", "note", text(std::string(20000, 'n'))), true},
      {"a note of 20,000 two-byte characters", make("t", "u1", "note", text([] {
         // C5 82 is one letter in UTF-8, so this note has 20,000 characters in 40,000 bytes. It
         // must pass, which shows that the note limit counts characters, while the line limit
         // counts bytes.
         std::string s;
         for (int i = 0; i < 20000; ++i) s += "\xc5\x82";
         return s;
       }())),
       true},
      {"a note of 20,001 characters", make("t", "u1", "note", text(std::string(20001, 'n'))), false},
      {"a note of 4 MiB", make("t", "u1", "note", text(std::string(4 << 20, 'n'))), false},
      {"a line of 1,000,000 bytes", make("t", "u1", "s", text("- [ ] " + std::string(999994, 'a'))), true},
      {"a line of 1,000,001 bytes", make("l", "u1", "s", text(std::string(1000001, 'a'))), false},
      {"a routine's text of 1,000,001 bytes", make("r", "r1", "text", text(std::string(1000001, 'a'))), false},
      {"a routine's text over two lines", make("r", "r1", "text", text("stretch\nand more")), false},
      {"a readable rule", make("r", "r1", "rule", text(kRule)), true},
      {"a rule that is no rule", make("r", "r1", "rule", text("every day")), false},
      {"a rule of 4 MiB", make("r", "r1", "rule", text(kRule + std::string(4 << 20, ' '))), false},
      {"a rule that reads but makes no sense", make("r", "r1", "rule", text(R"({"unit":"day","every":0,"start":"2024-05-01"})")),
       false},
      {"no link", make("t", "u1", "link", text("")), true},
      {"a web link", make("t", "u1", "link", text("https://meet.example.com/abc")), true},
      {"a link of another scheme", make("t", "u1", "link", text("javascript:alert(1)")), false},
      {"a link of 2,001 bytes", make("t", "u1", "link", text("https://example.com/" + std::string(1981, 'a'))), false},
      {"a link with a space", make("t", "u1", "link", text("https://example.com/a b")), false},
      {"a dropped block of 1,000,000 bytes",
       make("t", "u1", "drop", kDrop + text(std::string(1000000, 'a')) + R"(,null,null,0,"a"])"), true},
      {"a dropped block of 1,000,001 bytes",
       make("t", "u1", "drop", kDrop + text(std::string(1000001, 'a')) + R"(,null,null,0,"a"])"), false},
      {"a dropped text of 1,000,001 bytes",
       make("t", "u1", "drop", kDrop + R"("- [ ] a",null,null,0,)" + text(std::string(1000001, 'a')) + "]"), false},
      {"a focus text of 200 characters", make("f", "f1", "v", "[" + text(std::string(200, 'f')) + ",1,2,null]"), true},
      {"a focus text of 201 characters", make("f", "f1", "v", "[" + text(std::string(201, 'f')) + ",1,2,null]"), false},
  };
  // Names the row instead of printing the register, whose value can run to several megabytes.
  for (const Case& c : cases) EXPECT_EQ(state::valid_value(c.reg), c.ok) << c.what;
}

// JSON types a base value may take; a replacement of another type fails.
enum Type : unsigned { kNull = 1, kBool = 2, kNumber = 4, kString = 8, kArray = 16, kObject = 32 };

// Gives exactly one bit, to be tested against a mask of allowed types. Integers and floats share
// kNumber, so a float in place of a whole number does not count as another type; near_misses
// covers that change separately.
unsigned type_of(const json& v) {
  if (v.is_null()) return kNull;
  if (v.is_boolean()) return kBool;
  if (v.is_number()) return kNumber;
  if (v.is_string()) return kString;
  if (v.is_array()) return kArray;
  return kObject;
}

// A valid register and where, inside its value, ids, whole numbers and
// order keys sit (JSON pointers; "" is the value itself).
struct Base {
  Reg reg;
  // The Type bits that the field accepts for the value as a whole, joined with `|`.
  unsigned types;
  // A place belongs in a list only if the damage done to that list is sure to make the register
  // invalid; a focus session's text, for example, is not listed as an id.
  std::vector<std::string> ids, wholes, keys;
};

// Each base has to be valid as written, and places that may also hold null are filled in, so there
// is an id or a number to damage: the dropped block has "a1" and "p1" where null would pass too. A
// new kind or field gets its near misses by adding a row here.
std::vector<Base> bases() {
  return {
      {make("t", "u1", "s", R"("text")"), kString, {}, {}, {}},
      {make("t", "u1", "p", R"(["par","a1"])"), kArray, {"/0"}, {}, {"/1"}},
      {make("l", "u1", "o", R"("a1")"), kString, {}, {}, {""}},
      {make("l", "u1", "at", R"(["2024-05-01","par","a1"])"), kArray, {"/1"}, {}, {"/2"}},
      {make("l", "u1", "gone", R"("task9")"), kBool | kString, {""}, {}, {}},
      {make("t", "u1", "rem", "1700000000"), kNull | kNumber, {}, {""}, {}},
      {make("t", "u1", "slot", "[540,30]"), kNull | kArray, {}, {"/0", "/1"}, {}},
      {make("t", "u1", "rout", R"("r1")"), kNull | kString, {""}, {}, {}},
      {make("t", "u1", "drop", R"(["2024-05-01",100,"m","a1","p1",3,"x",["u1","u2"]])"),
       kNull | kArray,
       {"/3", "/4", "/7/0", "/7/1"},
       {"/1", "/5"},
       {}},
      {make("t", "u1", "mute", "false"), kBool, {}, {}, {}},
      {make("r", "r1", "min", "30"), kNumber, {}, {""}, {}},
      {make("r", "r1", "gone", R"("r2")"), kBool | kString, {""}, {}, {}},
      {make("g", "r1/2024-05-01", "task", R"("t1")"), kString, {""}, {}, {}},
      {make("b", "hat", "buy", "[10,1700000000]"), kArray, {}, {"/0", "/1"}, {}},
      {make("k", "s1", "v", R"(["t1",1,2])"), kArray, {"/0"}, {"/1", "/2"}, {}},
      {make("f", "f1", "v", R"(["read",1,2,3])"), kArray, {}, {"/1", "/2", "/3"}, {}},
      {make("s", "view", "v", R"("week")"), kNull | kString, {}, {}, {}},
      {make("x", "0123456789abcdef", "v", "true"), kBool, {}, {}, {}},
  };
}

// Every value generated here is one change away from a valid register.
std::vector<std::pair<std::string, Reg>> near_misses(const Base& b) {
  std::vector<std::pair<std::string, Reg>> out;
  const json value = json::parse(b.reg.val);
  // Works on a fresh copy of the parsed value, so changes never add up. An empty pointer addresses
  // the whole document and replaces the value itself. The replacement must be well-formed UTF-8,
  // since dump() throws on broken sequences.
  auto with = [&](const std::string& what, const std::string& pointer, json replacement) {
    json v = value;
    v[json::json_pointer(pointer)] = std::move(replacement);
    Reg r = b.reg;
    r.val = v.dump();
    out.emplace_back(what + " at '" + pointer + "'", r);
  };
  // One sample of each JSON type; those the field accepts are skipped. For a base of kBool |
  // kString, `true` and "x" drop out, leaving null, 42, [1] and {}.
  for (const json& other : {json(nullptr), json(true), json(42), json("x"), json::array({1}), json::object()})
    if (!(type_of(other) & b.types)) with("another type " + other.dump(), "", other);
  for (const auto& p : b.ids) {
    with("81-character id", p, kId81);
    // A hex escape swallows every hex digit after it, so the letter that follows has to be outside
    // a-f; the "s" here ends the escape.
    with("non-ASCII letter in an id", p, "ta\xc3\xa9sk");
  }
  // The number keeps its value and changes only its form: 30 is written back as 30.0, which must
  // be refused even though it equals a whole number.
  for (const auto& p : b.wholes) with("float for a whole number", p, value[json::json_pointer(p)].get<double>());
  for (const auto& p : b.keys) with("non-ASCII letter in a key", p, "a\xc3\xa9");
  // The brackets balance, so the text is well-formed JSON and only its shape is wrong. At depth 3
  // even a scalar base sits one level past the two that valid_value lets the parser accept.
  for (int depth : {3, 4, 100, 100000}) {
    std::string nested = std::string(depth, '[') + b.reg.val + std::string(depth, ']');
    Reg r = b.reg;
    r.val = nested;
    out.emplace_back("nested " + std::to_string(depth) + " deep", r);
  }
  Reg r = b.reg;
  r.uid = kId81;
  out.emplace_back("81-character uid", r);
  // Starting again from the base undoes the previous change, so each register differs in one
  // member only.
  r = b.reg;
  // Placed in front, so a hand-out uid such as "r1/2024-05-01" keeps a valid date after its slash
  // and only the letter is wrong.
  r.uid = "\xc3\xa9" + b.reg.uid;
  out.emplace_back("non-ASCII letter in the uid", r);
  r = b.reg;
  r.dev = kId81;
  out.emplace_back("81-character device", r);
  r = b.reg;
  r.dev = "d\xc3\xa9v";
  out.emplace_back("non-ASCII letter in the device", r);
  return out;
}

TEST(ValidValue, ValuesOneChangeAwayFromValidFail) {
  std::size_t checked = 0;
  for (const Base& b : bases()) {
    // Stops the test when a base is itself invalid: its near misses would then be refused for the
    // wrong reason and prove nothing.
    ASSERT_TRUE(state::valid_value(b.reg)) << b.reg.kind << " " << b.reg.field << " " << b.reg.val;
    for (const auto& [what, reg] : near_misses(b)) {
      // The value is cut to 120 characters because the deepest nesting alone adds 200,000
      // brackets.
      EXPECT_FALSE(state::valid_value(reg)) << b.reg.kind << " " << b.reg.field << ": " << what << ": "
                                            << reg.val.substr(0, 120);
      ++checked;
    }
  }
  // Guards against a generator that quietly yields too little, which would let the loop pass
  // unnoticed. Each base gives at least four nestings and four uid or device changes, plus its
  // other types and listed places: 13 for the first line, 22 for the dropped block, 265 over the
  // whole table.
  EXPECT_GT(checked, 200u);
}

TEST(ValidValue, DeepNestingInAnUnexaminedPlaceFails) {
  // The fifth element of a focus session is not examined, but it is parsed:
  // the depth bound keeps a hostile value from ever being built.
  std::string deep = R"(["read",1,2,3,)" + std::string(200000, '[') + std::string(200000, ']') + "]";
  EXPECT_FALSE(state::valid_value(make("f", "f1", "v", deep)));
  // The session array is the first level and the empty array inside it the second, which is still
  // allowed. One more pair of brackets makes a third level, so these two lines mark the exact edge
  // of the depth bound.
  EXPECT_TRUE(state::valid_value(make("f", "f1", "v", R"(["read",1,2,3,[]])")));
  EXPECT_FALSE(state::valid_value(make("f", "f1", "v", R"(["read",1,2,3,[[]]])")));
}

}  // namespace
