// The C functions that add a task from outside the app (a shortcut, the
// share target). Unlike the others they say why they failed: the answer is
// {"date", "remind", "said"} or {"err": a sentence in the process language}.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/ffi/ffi.h"
#include "core/ffi/ffi_call.h"
#include "core/base/l10n.h"
#include "core/rules/quick.h"
#include "core/sync/open_store.h"

namespace {

char* failed(const std::string& why) {
  nlohmann::ordered_json answer;
  answer["err"] = why;
  return ffi::to_c(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

char* answered(const store::Result<quick::Added>& added) {
  if (!added) return failed(added.error().text());
  nlohmann::ordered_json answer;
  answer["date"] = added->date;
  answer["remind"] = added->remind;
  answer["said"] = added->said;
  return ffi::to_c(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Every failure still answers a sentence, also one nobody foresaw.
template <class F>
char* adding(const char* name, F&& body) noexcept {
  char* answer = ffi::guarded<char*>(name, nullptr, body);
  if (answer) return answer;
  return ffi::guarded<char*>(name, nullptr, [] { return failed(l10n::fill("Something went wrong inside Corvane. Try again.")); });
}

char* unreadable() { return failed(l10n::fill("The app sent something unreadable.")); }

}  // namespace

extern "C" char* corvane_add_today(const char* db, const char* text, const char* link, bool shared) {
  return adding("corvane_add_today", [&]() -> char* {
    auto path = ffi::text_arg(db);
    auto what = ffi::text_arg(text);
    auto where = ffi::text_arg(link);
    if (!path || !what || !where) return unreadable();
    auto s = corvane::sync::open_store(std::filesystem::path(*path));
    if (!s) return failed(s.error().text());
    return answered(s->add_outside(*what, *where, shared));
  });
}

extern "C" char* corvane_add_shared(const char* db, const char* text, const char* link, const char* title) {
  return adding("corvane_add_shared", [&]() -> char* {
    auto path = ffi::text_arg(db);
    auto what = ffi::text_arg(text);
    auto where = ffi::text_arg(link);
    auto named = ffi::text_arg(title);
    if (!path || !what || !where || !named) return unreadable();
    auto s = corvane::sync::open_store(std::filesystem::path(*path));
    if (!s) return failed(s.error().text());
    return answered(s->add_shared(*what, *where, *named));
  });
}
