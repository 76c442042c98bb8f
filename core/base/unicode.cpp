// ICU opened on first use, and the ASCII answers that spare opening it.
#include "core/base/unicode.h"

#include <dlfcn.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <optional>
#include <vector>

namespace unicode {
namespace {

// The names below are ICU's own macros, which give each function's
// versioned name (u_charType is u_charType_72): the library exports only
// those.
#define CORVANE_ICU_NAME_(name) #name
// The extra step lets the argument expand before # turns it into a string: u_charType becomes
// u_charType_72, then "u_charType_72". Used directly, the inner macro would give "u_charType",
// which the library does not export.
#define CORVANE_ICU_NAME(name) CORVANE_ICU_NAME_(name)

// decltype takes the signatures from ICU's headers without using the functions, so the program
// needs no link-time reference to the library.
struct Icu {
  decltype(&u_charType) char_type = nullptr;
  decltype(&u_hasBinaryProperty) has_property = nullptr;
  decltype(&utf8_prevCharSafeBody) prev_body = nullptr;
  decltype(&u_strFromUTF8WithSub) from_utf8 = nullptr;
  decltype(&u_strToUTF8WithSub) to_utf8 = nullptr;
  decltype(&u_strToLower) to_lower = nullptr;
};

template <typename F>
bool find(void* lib, const char* name, F& out) {
  void* at = ::dlsym(lib, name);
  out = reinterpret_cast<F>(at);
  return at != nullptr;
}

// The library's functions, or null when it cannot be opened. Never
// closed: any thread may ask at any time until the end.
const Icu* icu() {
  // A static local is set up once, even when threads race to it. A failure is kept too, so a
  // missing library is not looked for again.
  static const std::optional<Icu> loaded = []() -> std::optional<Icu> {
    Icu f;
    void* lib = ::dlopen(CORVANE_ICU_SONAME, RTLD_NOW | RTLD_LOCAL);
    // All six functions or none: a caller that gets a non-null table can call through it without
    // checking single pointers.
    if (!lib || !find(lib, CORVANE_ICU_NAME(u_charType), f.char_type) ||
        !find(lib, CORVANE_ICU_NAME(u_hasBinaryProperty), f.has_property) ||
        !find(lib, CORVANE_ICU_NAME(utf8_prevCharSafeBody), f.prev_body) ||
        !find(lib, CORVANE_ICU_NAME(u_strFromUTF8WithSub), f.from_utf8) ||
        !find(lib, CORVANE_ICU_NAME(u_strToUTF8WithSub), f.to_utf8) ||
        !find(lib, CORVANE_ICU_NAME(u_strToLower), f.to_lower))
      return std::nullopt;
    return f;
  }();
  return loaded ? &*loaded : nullptr;
}

bool has(int c, UProperty which) {
  const Icu* f = icu();
  return f && f->has_property(c, which);
}

int8_t category(int c) {
  const Icu* f = icu();
  // U_UNASSIGNED is none of the categories tested below, so without ICU those tests come out
  // false.
  return f ? f->char_type(c) : static_cast<int8_t>(U_UNASSIGNED);
}

bool ascii(int c) { return c >= 0 && c < 0x80; }

}  // namespace

bool is_white_space(int c) {
  if (ascii(c)) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return c >= 0 && has(c, UCHAR_WHITE_SPACE);
}

bool is_alphabetic(int c) {
  if (ascii(c)) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return c >= 0 && has(c, UCHAR_ALPHABETIC);
}

bool is_decimal_digit(int c) {
  if (ascii(c)) return c >= '0' && c <= '9';
  return c >= 0 && category(c) == U_DECIMAL_DIGIT_NUMBER;
}

bool is_number(int c) {
  if (ascii(c)) return c >= '0' && c <= '9';
  if (c < 0) return false;
  const int8_t t = category(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_quote_or_bracket(int c) {
  if (ascii(c)) {
    switch (c) {
      // The brackets have the categories Ps and Pe, and both quotes have the Quotation_Mark
      // property, so the answer agrees with the one for other characters.
      case '(': case ')': case '[': case ']': case '{': case '}': case '"': case '\'':
        return true;
      default:
        return false;
    }
  }
  if (c < 0) return false;
  switch (category(c)) {
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
      return true;
    default:
      // Some quotation marks have another category, such as U+FF02, which is Po; the property
      // catches those.
      return has(c, UCHAR_QUOTATION_MARK);
  }
}

// Needs i > start, since the byte before i is read unchecked.
int32_t previous(const uint8_t* s, int32_t start, int32_t& i) {
  UChar32 c = s[--i];
  if (U8_IS_SINGLE(c)) return c;
  const Icu* f = icu();
  // i has already moved back one byte, so a caller's loop still ends without ICU: a three-byte
  // character takes three steps, each answering negative.
  if (!f) return U_SENTINEL;
  return f->prev_body(s, start, &i, c, -1);
}

std::string lower(std::string_view text) {
  bool plain = true;
  for (char ch : text) plain = plain && static_cast<unsigned char>(ch) < 0x80;
  const Icu* f = plain ? nullptr : icu();
  // Reached for pure ASCII or when ICU cannot be opened. In the second case A to Z still change
  // and the other bytes stay, so "ABÉ" gives "abÉ".
  if (!f) {
    std::string out(text);
    for (char& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
  }
  // Through UTF-16 as ICU's strings go, a stray byte or an unpaired
  // surrogate becoming U+FFFD on each way.
  const auto n = static_cast<int32_t>(text.size());
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // With no buffer this call just measures, and reports an overflow in status. ICU functions do
  // nothing when handed a failed status, so it is reset before the next call.
  f->from_utf8(nullptr, 0, &length, text.data(), n, 0xFFFD, nullptr, &status);
  std::vector<UChar> wide(static_cast<std::size_t>(length) + 1);
  status = U_ZERO_ERROR;
  f->from_utf8(wide.data(), length + 1, &length, text.data(), n, 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);
  // Lower-casing may lengthen the text (U+0130 becomes two code units).
  std::vector<UChar> low(static_cast<std::size_t>(length) * 3 + 1);
  status = U_ZERO_ERROR;
  // The empty locale name means the root locale; a null one would mean the process's default and
  // let results vary between machines. For "İ", length is 1, the buffer holds 4 units and 2 are
  // used.
  int32_t low_length = f->to_lower(low.data(), static_cast<int32_t>(low.size()), wide.data(), length, "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // After an overflow low_length is the full length needed, so the second try fits, with one
    // unit for the terminator.
    low.resize(static_cast<std::size_t>(low_length) + 1);
    status = U_ZERO_ERROR;
    low_length = f->to_lower(low.data(), static_cast<int32_t>(low.size()), wide.data(), length, "", &status);
  }
  if (U_FAILURE(status)) return std::string(text);
  int32_t bytes = 0;
  status = U_ZERO_ERROR;
  f->to_utf8(nullptr, 0, &bytes, low.data(), low_length, 0xFFFD, nullptr, &status);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  status = U_ZERO_ERROR;
  f->to_utf8(out.data(), bytes, nullptr, low.data(), low_length, 0xFFFD, nullptr, &status);
  // out has room for the counted bytes but not for a terminating NUL, which ICU reports as this
  // warning. The text is complete all the same, and std::string keeps its own terminator.
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::string(text);
  return out;
}

}  // namespace unicode
