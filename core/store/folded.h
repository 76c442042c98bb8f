// Looking for a lower-cased text inside another text as if that were
// lower-cased in full Unicode, without lower-casing it where that cannot
// matter. Searches and the label rewrite use it to pass over the pages that
// cannot hold what they look for.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "core/rules/labels.h"

namespace store {

inline bool is_ascii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether a text holds the lower-cased query once the text is lower-cased
// in full. An ASCII query is looked for with ASCII letters lowered byte by
// byte: the only other characters that lower to ASCII letters are the
// Kelvin sign (to "k") and the capital I with a dot (to "i" and a combining
// dot), and only a text holding one of those, searched for a "k" or an "i",
// needs the full lowering.
class Folded {
 public:
  Folded(const Folded&) = delete;
  Folded& operator=(const Folded&) = delete;
  explicit Folded(std::string query)
      : query_(std::move(query)),
        ascii_(is_ascii(query_)),
        needs_full_(query_.find_first_of("ik") != std::string::npos) {
    // Horspool's shifts, by the lowered byte under the window's last place.
    skip_.fill(query_.size());
    for (std::size_t k = 0; k + 1 < query_.size(); ++k)
      skip_[static_cast<unsigned char>(query_[k])] = query_.size() - 1 - k;
  }

  bool in(std::string_view text) const {
    if (ascii_) {
      if (needs_full_ && (text.find("\xE2\x84\xAA") != std::string_view::npos ||
                          text.find("\xC4\xB0") != std::string_view::npos))
        return labels::lower(text).find(query_) != std::string::npos;
      return ascii_find(text);
    }
    // Lowered ASCII stays ASCII and cannot hold a query that is not.
    if (is_ascii(text)) return false;
    return labels::lower(text).find(query_) != std::string::npos;
  }

 private:
  // The query in the text with its ASCII letters lowered, byte by byte.
  bool ascii_find(std::string_view text) const {
    const std::size_t n = query_.size();
    for (std::size_t at = 0; at + n <= text.size();) {
      std::size_t j = n;
      while (j > 0 && ascii_lower(text[at + j - 1]) == query_[j - 1]) --j;
      if (j == 0) return true;
      at += skip_[static_cast<unsigned char>(ascii_lower(text[at + n - 1]))];
    }
    return false;
  }

  std::string query_;
  bool ascii_;
  bool needs_full_;
  std::array<std::size_t, 256> skip_{};
};

}  // namespace store
