// Checks the message table against the sources: every English message
// passed to l10n::fill as a literal has a Polish and German entry, every
// entry has the languages and plural forms it needs, and translations use
// the same placeholders as their key. Also checks that the message files
// parse, share no key and are all embedded in the library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/l10n.h"
#include "core/testing/support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One message with its escapes decoded, and the 1-based line on which its "l10n" stands, even when
// the text begins on a later line.
struct Literal {
  std::string text;
  int line = 0;
};

// The cast is needed because isalnum is undefined for negative values, which bytes of UTF-8 text
// have where char is signed.
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Appends one code point as one to four bytes, six bits in each byte after the first. U+00E9 gives
// 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Reads a "..." literal starting at src[i] == '"', decoding escapes; leaves
// i after the closing quote. False when the literal does not end.
bool read_literal(const std::string& src, std::size_t& i, std::string& out) {
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  for (++i; i < src.size(); ++i) {
    char c = src[i];
    if (c == '"') {
      ++i;
      return true;
    }
    // An ordinary literal can't run over a line end, so a stray quote can't swallow the rest of
    // the source.
    if (c == '\n') return false;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= src.size()) return false;
    char e = src[i];
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'v': out += '\v'; break;
      case 'x': {
        // Takes as many hexadecimal digits as follow, as C++ does: "\x41 and" stops at the space
        // and gives "A". Here `i` stays on the last digit, since the loop's own ++i moves past it.
        unsigned long v = 0;
        while (i + 1 < src.size() && hex(src[i + 1])) v = v * 16 + std::stoul(std::string(1, src[++i]), nullptr, 16);
        out += char(v);
        break;
      }
      case 'u':
      case 'U': {
        std::size_t n = e == 'u' ? 4 : 8;
        if (i + n >= src.size()) return false;
        append_utf8(out, std::stoul(src.substr(i + 1, n), nullptr, 16));
        i += n;
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          // Up to three octal digits, the first already at `i`: "\101" is 1 * 64 + 0 * 8 + 1 = 65,
          // "A". The loop ends one past the last digit, so `i` steps back for the outer ++i.
          unsigned v = 0;
          for (int k = 0; k < 3 && i < src.size() && src[i] >= '0' && src[i] <= '7'; ++k) v = v * 8 + (src[i++] - '0');
          --i;
          out += char(v);
        } else {
          out += e;  // \" \\ \' \?
        }
    }
  }
  return false;
}

std::size_t skip_space(const std::string& src, std::size_t i) {
  while (i < src.size() && std::isspace(static_cast<unsigned char>(src[i]))) ++i;
  return i;
}

// After "l10n" at `i`: "::fill(" then one literal, or adjacent literals
// that the compiler joins. Nothing when the call's first argument is not a
// literal.
std::optional<std::string> fill_literal(const std::string& src, std::size_t i) {
  // White space may stand before each of these tokens, as in "l10n::fill ( ". `i` is a copy, so
  // the caller's position stays just after "l10n" whatever is read here.
  for (std::string_view part : {"::", "fill", "("}) {
    i = skip_space(src, i);
    if (src.compare(i, part.size(), part) != 0) return std::nullopt;
    i += part.size();
  }
  std::string text;
  bool any = false;
  for (;;) {
    i = skip_space(src, i);
    // Steps over the u8 prefix only, leaving `i` on the quote where read_literal must start.
    if (src.compare(i, 3, "u8\"") == 0) i += 2;
    if (i >= src.size() || src[i] != '"') break;
    if (!read_literal(src, i, text)) return std::nullopt;
    any = true;
  }
  // `any` tells an empty literal, which is a message, from an argument that is no literal, such as
  // fill(message, {}).
  if (!any) return std::nullopt;
  return text;
}

// The English messages passed as literals to l10n::fill in C++ source,
// skipping comments, other literals, character literals and raw strings.
std::vector<Literal> scan(const std::string& src) {
  // Each turn of the loop consumes one whole token from `start`: a comment, a literal, a number, a
  // word or a single character. Quotes and "l10n" inside a longer token are therefore not seen on
  // their own.
  std::vector<Literal> found;
  int line = 1;
  auto count_lines = [&](std::size_t from, std::size_t to) {
    // The bound on src.size() matters: a character literal cut off by the end of the source leaves
    // `i` past it.
    for (std::size_t k = from; k < to && k < src.size(); ++k) line += src[k] == '\n';
  };
  std::size_t i = 0;
  while (i < src.size()) {
    char c = src[i];
    std::size_t start = i;
    if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
      i = src.find('\n', i);
      if (i == std::string::npos) i = src.size();
    } else if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
      std::size_t end = src.find("*/", i + 2);
      i = end == std::string::npos ? src.size() : end + 2;
    } else if (c == 'R' && i + 1 < src.size() && src[i + 1] == '"' && (i == 0 || !ident_char(src[i - 1]) ||
                                                                     src.compare(i - 2, 2, "u8") == 0)) {
      // What stands between the quote and "(" is the delimiter, and only the same one closes the
      // string: R"raw( ends at )raw", so quotes and parentheses within are passed over.
      std::size_t open = src.find('(', i + 2);
      if (open == std::string::npos) break;
      std::string close = ")" + src.substr(i + 2, open - i - 2) + "\"";
      std::size_t end = src.find(close, open);
      i = end == std::string::npos ? src.size() : end + close.size();
    } else if (c == '"') {
      std::string ignored;
      // A literal that does not end on its line is given up, and scanning goes on from the end of
      // that line.
      if (!read_literal(src, i, ignored)) i = src.find('\n', start + 1);
      if (i == std::string::npos) i = src.size();
    } else if (c == '\'') {
      // A backslash takes the next character with it, so '\'' ends at its last quote. Reading
      // these whole also keeps '"' from opening a string.
      for (++i; i < src.size() && src[i] != '\'' && src[i] != '\n'; ++i)
        if (src[i] == '\\') ++i;
      ++i;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      // A number, which may hold ' as a digit separator.
      while (i < src.size() && (ident_char(src[i]) || src[i] == '.' || src[i] == '\'')) ++i;
    } else if (ident_char(c)) {
      while (i < src.size() && ident_char(src[i])) ++i;
      // The whole word is compared, so a longer name that merely contains "l10n" does not match.
      if (src.compare(start, i - start, "l10n") == 0) {
        // Scanning goes on right after "l10n", not after the call, so the call's arguments are
        // scanned too and a fill nested in them is found.
        if (auto text = fill_literal(src, i)) found.push_back({*text, line});
      }
    } else {
      ++i;
    }
    // Counted only after the token is handled, so a message gets the line its token starts on and
    // not the one it ends on.
    count_lines(start, i);
  }
  return found;
}

// The root of the sources: CORVANE_SOURCE_DIR when set and not empty, otherwise three levels up
// from this file, through base and core. The fallback works only where the path the compiler was
// given still leads to the sources.
fs::path source_dir() {
  if (const char* dir = std::getenv("CORVANE_SOURCE_DIR"); dir && *dir) return dir;
  return fs::path(__FILE__).parent_path().parent_path().parent_path();
}

bool scanned_file(const fs::path& p) {
  std::string name = p.filename().string(), ext = p.extension().string();
  if (ext != ".cpp" && ext != ".cc" && ext != ".h" && ext != ".hpp" && ext != ".c") return false;
  // Tests, fuzzers and benchmarks may pass sample texts to fill that need no translation.
  for (const char* skip : {"_test.cpp", "_test.c", "_fuzz.cpp", "_bench.cpp"}) {
    std::string_view s = skip;
    if (name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) return false;
  }
  for (const auto& part : p) {
    if (part == "testing") return false;
  }
  return true;
}

// Every English message in the program's sources, with where it was found.
std::map<std::string, std::string> source_messages() {
  std::map<std::string, std::string> out;
  for (const char* tree : {"core", "cli", "app", "google", "shim", "ext"}) {
    fs::path root = source_dir() / tree;
    if (!fs::is_directory(root)) continue;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
      if (!item.is_regular_file() || !scanned_file(item.path())) continue;
      std::string src = testing_support::read_file(item.path());
      for (const Literal& lit : scan(src)) {
        // emplace keeps the place found first, so a message used in many places is reported once,
        // with one of them.
        out.emplace(lit.text, fs::relative(item.path(), source_dir()).string() + ":" + std::to_string(lit.line));
      }
    }
  }
  return out;
}

// One file of messages. `table` is a discarded value when the file does not parse, so check
// is_object() before using it. `keys` is kept apart because a JSON object holds a repeated key
// only once.
struct MessageFile {
  std::string name;
  json table;
  std::vector<std::string> keys;  // in file order, duplicates kept
};

std::vector<MessageFile> message_files() {
  std::vector<MessageFile> files;
  fs::path dir = source_dir() / "core" / "base" / "messages";
  std::vector<fs::path> paths;
  for (const auto& item : fs::directory_iterator(dir)) {
    if (item.path().extension() == ".json") paths.push_back(item.path());
  }
  // Directory order is unspecified; sorting keeps the order of the reported faults the same from
  // run to run.
  std::sort(paths.begin(), paths.end());
  for (const fs::path& p : paths) {
    MessageFile f;
    f.name = p.filename().string();
    json::parser_callback_t collect = [&f](int depth, json::parse_event_t event, json& parsed) {
      // Depth 1 is the outermost object, whose keys are the messages; languages and plural forms
      // lie deeper. Returning true keeps every parsed value in the table.
      if (event == json::parse_event_t::key && depth == 1) f.keys.push_back(parsed.get<std::string>());
      return true;
    };
    // Without exceptions a broken file gives a discarded value, which FilesParseAndShareNoKey
    // reports by name while the other files are still checked.
    f.table = json::parse(testing_support::read_file(p), collect, /*allow_exceptions=*/false);
    files.push_back(std::move(f));
  }
  return files;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += "\n  " + l;
  return out;
}

// The {name} placeholders of a text.
std::multiset<std::string> placeholders(std::string_view text, bool ignore_n) {
  std::multiset<std::string> names;
  // Lets each name in once, so a translation may repeat or reorder placeholders: "{a} {b} {a}"
  // equals "{b} {a}".
  std::set<std::string> seen;
  for (std::size_t i = text.find('{'); i != std::string_view::npos; i = text.find('{', i + 1)) {
    std::size_t close = text.find('}', i + 1);
    if (close == std::string_view::npos) break;
    std::string name(text.substr(i + 1, close - i - 1));
    // Braces around nothing, a leading digit or other characters, as in "{}", "{0}" or "{a b}",
    // are taken as plain text.
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])) ||
        !std::all_of(name.begin(), name.end(), ident_char))
      continue;
    // A plural form may leave the count out, as "one" often does, so {n} is not compared there.
    if (ignore_n && name == "n") continue;
    if (seen.insert(name).second) names.insert(name);
  }
  return names;
}

// Whether a letter is left once the {...} parts are dropped. "{h}:{m}" leaves ":" and needs no
// entry, "{h} h" leaves " h" and does. A "{" without a later "}" is kept as text.
bool translatable(std::string_view message) {
  std::string rest;
  for (std::size_t i = 0; i < message.size(); ++i) {
    std::size_t close = message.find('}', i);
    if (message[i] == '{' && close != std::string_view::npos) {
      i = close;
      continue;
    }
    rest += message[i];
  }
  return std::any_of(rest.begin(), rest.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

// The exact set of forms each language must have. English is here because one key can't hold both
// of its forms, while a plain message takes its English from the key.
const std::map<std::string, std::set<std::string>>& plural_forms() {
  static const std::map<std::string, std::set<std::string>> forms = {
      {"en", {"one", "other"}}, {"pl", {"one", "few", "many", "other"}}, {"de", {"one", "other"}}};
  return forms;
}

// One language with forms is enough to make the entry plural, so a mix of forms and plain texts is
// reported as missing forms. The entry must be an object; entry_faults checks that first.
bool is_plural(const json& entry) {
  return std::any_of(entry.begin(), entry.end(), [](const json& v) { return v.is_object(); });
}

// What is wrong with one entry: languages, forms, placeholders.
std::vector<std::string> entry_faults(const std::string& key, const json& entry) {
  std::vector<std::string> faults;
  auto fault = [&](const std::string& what) { faults.push_back("\"" + key + "\": " + what); };
  if (!entry.is_object()) {
    fault("the entry is not an object");
    return faults;
  }
  const bool plural = is_plural(entry);
  // What follows "##" in a key is not part of the message, so it is cut off before comparing:
  // "{n}##count" counts as "{n}". A key without "##" is used whole.
  const auto want = placeholders(std::string_view(key).substr(0, key.find("##")), plural);
  auto check_text = [&](const std::string& where, const json& text) {
    if (!text.is_string()) return fault(where + " is not a text");
    if (placeholders(text.get<std::string>(), plural) != want) fault(where + " has other placeholders than the key");
  };
  if (!plural) {
    // A count reads wrongly in Polish for most numbers unless its form is
    // chosen by the number ("2 znaki", "5 znaków", "22 znaki").
    if (placeholders(std::string_view(key).substr(0, key.find("##")), false).count("n"))
      fault("a count {n} outside a plural entry");
    // Missing languages are looked for here and unexpected ones below, so an entry with both
    // faults reports both. "en" is unexpected too, as the key is the English text.
    for (const char* lang : {"pl", "de"}) {
      if (!entry.contains(lang)) fault(std::string("no \"") + lang + "\"");
    }
    for (const auto& [lang, text] : entry.items()) {
      if (lang != "pl" && lang != "de") fault("unexpected \"" + lang + "\" in a plain message");
      else check_text("\"" + lang + "\"", text);
    }
    return faults;
  }
  for (const auto& [lang, forms] : plural_forms()) {
    auto value = entry.find(lang);
    if (value == entry.end() || !value->is_object()) {
      fault("plural message without its \"" + lang + "\" forms");
      continue;
    }
    std::set<std::string> have;
    for (const auto& [form, text] : value->items()) {
      have.insert(form);
      check_text("\"" + lang + "\" \"" + form + "\"", text);
    }
    // The sets must be equal, so a missing form and an extra one both count, but give one fault
    // per language.
    if (have != forms) fault("\"" + lang + "\" has the wrong plural forms");
  }
  for (const auto& [lang, value] : entry.items()) {
    if (!plural_forms().count(lang)) fault("unexpected \"" + lang + "\"");
  }
  return faults;
}

TEST(Scanner, FindsFillLiteralsOnly) {
  const std::string src = R"src(
    auto a = l10n::fill("Plain {x}", {{"x", 1}});
    auto b = l10n::fill ( "Say \"hi\"\tnow\\" );
    // l10n::fill("In a comment")
    /* l10n::fill("In a block
       comment") */
    auto c = "l10n::fill(\"In a literal\")";
    auto d = l10n::fill(message, {});
    auto e = l10n::fill("Joined "
                        "text");
    int f = 1'000'000; char g = '"'; char h = '\'';
    auto i = ::l10n::fill("After \x41 and \u00e9 and \101");
    auto j = R"raw(l10n::fill("In raw"))raw";
    auto k = l10n::fill(u8"Prefixed");
)src";
  std::vector<Literal> got = scan(src);
  std::vector<std::pair<std::string, int>> found;
  for (const Literal& l : got) found.push_back({l.text, l.line});
  std::vector<std::pair<std::string, int>> want = {{"Plain {x}", 2},     {"Say \"hi\"\tnow\\", 3},
                                                   {"Joined text", 9},   {"After A and \u00e9 and A", 12},
                                                   {"Prefixed", 14}};
  EXPECT_EQ(found, want);
}

TEST(Scanner, FaultsOfEntriesAreNamed) {
  json good = json::parse(R"({"pl": "Plik {file}", "de": "Datei {file}"})");
  EXPECT_TRUE(entry_faults("File {file}", good).empty());
  // Two faults: no German text, and a Polish one that lost {file}.
  EXPECT_EQ(entry_faults("File {file}", json::parse(R"({"pl": "Plik"})")).size(), 2u);
  EXPECT_EQ(entry_faults("File {file}", json::parse(R"({"pl": "Plik {plik}", "de": "Datei {file}"})")).size(), 1u);
  json plural = json::parse(R"({"en": {"one": "a", "other": "{n} b"},
                                "pl": {"one": "a", "few": "b", "many": "c"},
                                "de": {"one": "a", "other": "b {x}"}})");
  // Polish lacks "other" and the German "other" has an unknown {x}, which makes two. The forms
  // without {n} add none.
  EXPECT_EQ(entry_faults("{n} b", plural).size(), 2u);
}

TEST(Scanner, ACountOutsideAPluralEntryIsAFault) {
  json plain = json::parse(R"({"pl": "Najwyżej {n} znaków.", "de": "Höchstens {n} Zeichen."})");
  std::vector<std::string> faults = entry_faults("At most {n} characters.", plain);
  ASSERT_EQ(faults.size(), 1u);
  // Makes sure the single fault is the one about the count, not a placeholder or language fault.
  EXPECT_NE(faults[0].find("plural"), std::string::npos) << faults[0];
  // The same count in a plural entry, and another name in a plain one, pass.
  json plural = json::parse(R"({"en": {"one": "At most {n} character.", "other": "At most {n} characters."},
                                "pl": {"one": "Najwyżej {n} znak.", "few": "Najwyżej {n} znaki.",
                                       "many": "Najwyżej {n} znaków.", "other": "Najwyżej {n} znaku."},
                                "de": {"one": "Höchstens {n} Zeichen.", "other": "Höchstens {n} Zeichen."}})");
  EXPECT_TRUE(entry_faults("At most {n} characters.", plural).empty());
  EXPECT_TRUE(entry_faults("{h} h", json::parse(R"({"pl": "{h} godz.", "de": "{h} Std."})")).empty());
  // The suffix after "##" does not hide the count: the text before it still holds {n}.
  EXPECT_EQ(entry_faults("{n}##count", json::parse(R"({"pl": "{n}", "de": "{n}"})")).size(), 1u);
}

TEST(MessageTable, FilesParseAndShareNoKey) {
  std::vector<std::string> faults;
  std::map<std::string, std::string> owner;
  std::vector<MessageFile> files = message_files();
  // Without files the loops of these tests would check nothing and pass.
  ASSERT_FALSE(files.empty());
  for (const MessageFile& f : files) {
    if (!f.table.is_object()) {
      faults.push_back(f.name + " is not a JSON object");
      continue;
    }
    std::set<std::string> seen;
    for (const std::string& key : f.keys) {
      if (!seen.insert(key).second) faults.push_back(f.name + " holds \"" + key + "\" twice");
      auto [it, fresh] = owner.emplace(key, f.name);
      // `owner` keeps the first file that had the key. The name is compared because a repeat
      // within one file is already reported by the line above.
      if (!fresh && it->second != f.name) faults.push_back("\"" + key + "\" is in " + it->second + " and " + f.name);
    }
  }
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

TEST(MessageTable, EveryEntryHasItsLanguagesFormsAndPlaceholders) {
  std::vector<std::string> faults;
  for (const MessageFile& f : message_files()) {
    // A file that did not parse is reported by FilesParseAndShareNoKey, so it is passed over here.
    if (!f.table.is_object()) continue;
    for (const auto& [key, entry] : f.table.items()) {
      for (std::string& fault : entry_faults(key, entry)) faults.push_back(f.name + ": " + fault);
    }
  }
  EXPECT_TRUE(faults.empty()) << joined(faults);
}

TEST(MessageTable, TheLibraryEmbedsEveryFile) {
  for (const MessageFile& f : message_files()) {
    if (!f.table.is_object()) continue;
    // A key the library lacks gives null, which differs from the file's entry, so a file left out
    // of the library fails here, as does an outdated copy.
    for (const auto& [key, entry] : f.table.items()) EXPECT_EQ(l10n::entries().value(key, json()), entry) << key;
  }
}

TEST(MessageTable, EveryMessageInTheSourcesHasAnEntry) {
  std::vector<std::string> faults;
  std::map<std::string, std::string> messages = source_messages();
  // An empty result points to a wrong source directory, which would otherwise let the test pass
  // without checking a message.
  ASSERT_FALSE(messages.empty()) << "no l10n::fill literals found under " << source_dir();
  for (const auto& [message, where] : messages) {
    if (!translatable(message)) continue;
    // Looks in the table embedded in the library, so a new message passes only once the library is
    // built with its entry.
    if (!l10n::entries().contains(message)) faults.push_back("\"" + message + "\" (" + where + ") has no entry");
  }
  EXPECT_TRUE(faults.empty()) << faults.size() << " messages without translation:" << joined(faults);
}

}  // namespace
