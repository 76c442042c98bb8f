/*
 * Answers with the notification schedule built from the store, or with the error's text when the
 * database call fails.
 */
#include "app/host/notifications_request.h"

#include "app/json/notifications_json.h"

namespace app::host {

Answer notifications_request(Context& cx, const nlohmann::json&) {
  auto text = with_db(cx.db, [](store::Store& s) { return notifications_from(s); });
  if (!text) return Answer::error(text.error());
  return Answer::value(std::move(*text));
}

}  // namespace app::host
