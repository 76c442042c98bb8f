/*
 * Passes tasks to the core's C add functions and turns the text they answer into Added or Failure.
 * Both forms of add first ask for the database path, which also hands the language on before the
 * core adds anything, and then give the answer to read_answer, which owns it from there. decoded
 * checks the types and picks the result, with fallback as the way out for what cannot be read.
 */
#include "hosts/outside.h"

#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/ffi/ffi.h"
#include "core/base/l10n.h"
#include "core/store/store.h"

namespace outside {
namespace {

// The bridge's own last word, in the process language.
Failure fallback() {
  std::unique_ptr<char, decltype(&corvane_free)> said(
      corvane_say("Something went wrong inside Corvane. Try again."), &corvane_free);
  return Failure{said ? said.get() : "Something went wrong inside Corvane. Try again."};
}

// Whether the member is absent, null or of type `kind`; any other type
// makes the whole answer unreadable.
bool fits(const nlohmann::json& object, const char* key, nlohmann::json::value_t kind) {
  auto at = object.find(key);
  return at == object.end() || at->is_null() || at->type() == kind;
}

std::optional<std::string> text_of(const nlohmann::json& object, const char* key) {
  auto at = object.find(key);
  if (at == object.end() || !at->is_string()) return std::nullopt;
  return at->get<std::string>();
}

Answer decoded(std::string_view text) {
  // Answers are small and flat; anything deep or huge is not one.
  if (text.size() > (1u << 20)) return fallback();
  // With exceptions off, broken text gives a discarded value, which is not an object and leaves by
  // the next line.
  nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
  if (!object.is_object()) return fallback();
  using V = nlohmann::json::value_t;
  // Types are checked before "err" is read, so {"err":"No.","date":5} gives the fallback and not
  // "No.".
  if (!fits(object, "err", V::string) || !fits(object, "date", V::string) || !fits(object, "remind", V::boolean) ||
      !fits(object, "said", V::string))
    return fallback();
  // "err" wins even when "date" and "said" are there too.
  if (auto err = text_of(object, "err")) return Failure{std::move(*err)};
  auto date = text_of(object, "date");
  auto said = text_of(object, "said");
  if (!date || !said) return fallback();
  auto remind = object.find("remind");
  // After fits, "remind" can still be absent or null; both mean false.
  const bool reminds = remind != object.end() && remind->is_boolean() && remind->get<bool>();
  return Added{std::move(*date), reminds, std::move(*said)};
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
  // Owned before decoding starts, so the text is freed even if decoding throws.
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
  // The temporary string adds the terminating zero a string_view may lack, and lives until the
  // call returns.
  return read_answer(corvane_add_today(path->c_str(), std::string(text).c_str(), "", false));
}

Answer add(std::string_view text, std::string_view link, std::string_view title) {
  auto path = database_path();
  if (!path) return fallback();
  return read_answer(corvane_add_shared(path->c_str(), std::string(text).c_str(), std::string(link).c_str(),
                                        std::string(title).c_str()));
}

}  // namespace outside
