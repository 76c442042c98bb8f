#include "core/ffi/ffi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "core/base/l10n.h"
#include "core/base/utf8.h"

namespace ffi {

char* to_c(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return nullptr;
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  // The caller cannot tell "no memory" from "no text"; stop as the
  // allocator of any other C++ code would.
  if (!out) std::abort();
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

}  // namespace ffi

extern "C" char* corvane_say(const char* text) {
  try {
    if (!text || !utf8::valid(text)) return ffi::to_c("");
    return ffi::to_c(l10n::fill(text, {}));
  } catch (...) {
    // Unwinding into C is undefined; stopping here is the defined choice.
    std::fputs("corvane_say: unexpected failure\n", stderr);
    std::abort();
  }
}

extern "C" void corvane_free(char* text) { std::free(text); }

// The language is one atomic of the message table, so a call here while
// another thread translates is no data race.
extern "C" void corvane_lang(const char* code) {
  if (!code || !utf8::valid(code)) return;
  l10n::set_current(l10n::Lang::of(code));
}
