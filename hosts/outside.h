// Outside: the small bridge through which the shortcut and share hosts add
// tasks. It finds the database, hands the process language to the core
// once, calls the core's C add functions and turns their JSON answer into
// a result or a sentence to show. Any thread may call it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/expected.h"

namespace outside {

// What a successful add answers.
struct Added {
  std::string date;  // "YYYY-MM-DD", the day the task went to
  bool remind = false;
  std::string said;  // one sentence for the user
  friend bool operator==(const Added&, const Added&) = default;
};

// Why an add failed: a sentence to show as it stands.
struct Failure {
  std::string why;
  friend bool operator==(const Failure&, const Failure&) = default;
};

using Answer = Expected<Added, Failure>;

// Hands the language the environment names to the core, once per process
// however many threads ask; a language changed later takes effect in the
// next process.
void language();

// The database file (the language is handed on first); none when no path
// can be made. The folder is not made here: opening the store makes it.
std::optional<std::string> database_path();

// A task from a shortcut: the text read as a quick entry.
Answer add(std::string_view text);
// A task from what another app shared.
Answer add(std::string_view text, std::string_view link, std::string_view title);

// Reads an add function's answer and gives it back to corvane_free, exactly
// once on every path. A NULL answer, one that is not an object of the
// expected keys and types, or one without "date" or "said" gives the
// fallback sentence; "err" gives its own.
Answer read_answer(char* answer);

}  // namespace outside
