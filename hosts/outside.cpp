#include "hosts/outside.h"

#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/ffi.h"
#include "core/l10n.h"
#include "core/store/store.h"

namespace outside {
namespace {

// The bridge's own last word, in the process language.
Failure fallback() {
  std::unique_ptr<char, decltype(&corvane_free)> said(
      corvane_say("Something went wrong inside Corvane. Try again."), &corvane_free);
  return Failure{said ? said.get() : "Something went wrong inside Corvane. Try again."};
}

// A member that may be absent or null; any other type than `kind` makes
// the whole answer unreadable (nothing).
template <class T>
std::optional<std::optional<T>> member(const nlohmann::json& object, const char* key,
                                       nlohmann::json::value_t kind) {
  auto at = object.find(key);
  if (at == object.end() || at->is_null()) return std::optional<T>();
  if (at->type() != kind) return std::nullopt;
  return std::optional<T>(at->get<T>());
}

Answer decoded(std::string_view text) {
  // Answers are small and flat; anything deep or huge is not one.
  if (text.size() > (1u << 20)) return fallback();
  nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
  if (!object.is_object()) return fallback();
  using V = nlohmann::json::value_t;
  auto err = member<std::string>(object, "err", V::string);
  auto date = member<std::string>(object, "date", V::string);
  auto remind = member<bool>(object, "remind", V::boolean);
  auto said = member<std::string>(object, "said", V::string);
  if (!err || !date || !remind || !said) return fallback();
  if (*err) return Failure{**err};
  if (!*date || !*said) return fallback();
  return Added{**date, remind->value_or(false), **said};
}

}  // namespace

void language() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto code = l10n::env_code();
    // NULL leaves the core's language as it is (English at start).
    corvane_lang(code ? code->c_str() : nullptr);
  });
}

std::optional<std::string> database_path() {
  language();
  auto path = store::default_path();
  if (!path) return std::nullopt;
  return path->string();
}

Answer read_answer(char* answer) {
  if (!answer) return fallback();
  std::unique_ptr<char, decltype(&corvane_free)> owned(answer, &corvane_free);
  try {
    return decoded(owned.get());
  } catch (...) {
    return fallback();
  }
}

Answer add(std::string_view text) {
  auto path = database_path();
  if (!path) return fallback();
  return read_answer(corvane_add_today(path->c_str(), std::string(text).c_str(), "", false));
}

Answer add(std::string_view text, std::string_view link, std::string_view title) {
  auto path = database_path();
  if (!path) return fallback();
  return read_answer(corvane_add_shared(path->c_str(), std::string(text).c_str(), std::string(link).c_str(),
                                        std::string(title).c_str()));
}

}  // namespace outside
