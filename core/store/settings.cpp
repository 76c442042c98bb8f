// Settings: the `setting` table (key, text value), the keys' defaults, the
// first weekday, the appearance view and the first-start question.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/base/l10n.h"
#include "core/store/store.h"
#include "core/rules/theme.h"

namespace store {

namespace {

// Both views point at string literals, which last as long as the program, so `default_setting` can
// hand out a value without copying it.
struct Default {
  std::string_view key;
  std::string_view value;
};

// Keys without a row fall back to these. Keys whose absence means "none"
// (`shortcut`, `review_shown`, `closed_day`, `login_asked`, `view`) and
// `onboarded`, whose absence is decided by the days, have no entry.
constexpr Default kDefaults[] = {
    {"labels", R"([{"name":"work","color":"blue"},{"name":"private","color":"green"}])"},
    {"chosen_theme", "bamboo"},
    {"chosen_icon", "bamboo"},
    {"week_start", "1"},
    {"evening", "off"},
    {"evening_at", "20:00"},
    {"nudge", "on"},
    {"nudge_at", "09:00"},
    {"quiet_from", "22:00"},
    {"quiet_to", "07:00"},
    {"sound", "on"},
    {"sound_reminder", "chime"},
    {"sound_nudge", "bamboo"},
    {"habits", "on"},
    {"checkins", "on"},
    {"review", "on"},
    {"tracking", "on"},
    {"focus_breaks", "on"},
    {"quick", "on"},
    {"menubar", "on"},
    {"count", "on"},
    {"panda_name", "Mochi"},
};

// Used for a theme or icon when none is stored or the stored id is not in the catalogue.
constexpr std::string_view kFallbackLook = "bamboo";

// Ids are compared byte for byte, so "Winter" is not "winter". Entries without a text `id` are
// passed over.
bool lists_id(const nlohmann::json& list, std::string_view id) {
  if (!list.is_array()) return false;
  for (const auto& entry : list) {
    auto it = entry.find("id");
    if (it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == id)
      return true;
  }
  return false;
}

// The catalogue texts shown to the user, in the current language.
void translate(nlohmann::json& list) {
  if (!list.is_array()) return;
  for (auto& entry : list) {
    // `id` must stay out of this list: stored choices are compared with it, and a translated id
    // would match none of them.
    for (const char* key : {"name", "about", "season"}) {
      auto it = entry.find(key);
      if (it != entry.end() && it->is_string())
        *it = l10n::fill(it->get_ref<const std::string&>());
    }
  }
}

// An unsigned decimal with an optional leading "+", nothing else, that
// fits in 64 bits.
std::optional<std::uint64_t> plain_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since the product itself could wrap. With n = 1844674407370955161
    // a next digit 5 still fits, giving the largest 64-bit value, while 6 is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace

// Keeps three cases apart: an error, no row (an empty optional) and a stored value, which may be
// empty text. Defaults are not applied here; callers ask `default_setting` for them.
Result<std::optional<std::string>> Store::setting(std::string_view key) {
  auto s = conn_.prepare("SELECT value FROM setting WHERE key = ?1");
  if (!s) return s.error();
  s->bind(1, key);
  auto row = s->step();
  if (!row) return row.error();
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(s->text(0));
}

// Opens no transaction of its own, so a caller already inside `write` can use it and have it
// rolled back with the rest.
Status put_setting(Connection& conn, std::string_view key, std::string_view value) {
  return conn.run("INSERT OR REPLACE INTO setting(key, value) VALUES(?1, ?2)", key, value);
}

Status Store::set_setting(std::string_view key, std::string_view value) {
  return write([&]() -> Status { return put_setting(conn_, key, value); });
}

std::optional<std::string_view> default_setting(std::string_view key) {
  for (const auto& d : kDefaults)
    if (d.key == key) return d.value;
  return std::nullopt;
}

Result<bool> switch_on(Store& store, std::string_view key) {
  auto value = store.setting(key);
  if (!value) return value.error();
  // A key with neither a row nor a default counts as "on".
  std::string_view v = *value ? std::string_view(**value) : default_setting(key).value_or("on");
  // "evening" needs exactly "on", while other switches are on unless the value is exactly "off".
  // So "OFF" leaves `nudge` on, and "ON" leaves `evening` off.
  if (key == "evening") return v == "on";
  return v != "off";
}

// Gives 1 whenever the setting can't be used: a failed read, no row, no plain number, or one
// outside 1 to 7. "+3" gives 3 and "8" gives 1.
int week_start(Store& store) {
  auto value = store.setting("week_start");
  if (!value || !*value) return 1;
  auto n = plain_number(**value);
  return n && *n >= 1 && *n <= 7 ? static_cast<int>(*n) : 1;
}

Result<nlohmann::json> Store::appearance() {
  nlohmann::json catalog = theme::catalog();
  nlohmann::json themes = catalog.value("themes", nlohmann::json::array());
  nlohmann::json icons = catalog.value("icons", nlohmann::json::array());

  // The fallback goes into the view alone; the stored row is left as it is.
  auto in_use = [&](std::string_view key, const nlohmann::json& list) -> Result<std::string> {
    auto chosen = setting(key);
    if (!chosen) return chosen.error();
    if (*chosen && lists_id(list, **chosen)) return **chosen;
    return std::string(kFallbackLook);
  };
  auto theme = in_use("chosen_theme", themes);
  if (!theme) return theme.error();
  auto icon = in_use("chosen_icon", icons);
  if (!icon) return icon.error();

  // These lists are copies taken from the catalogue, so the translation stays within this view.
  translate(themes);
  translate(icons);
  nlohmann::json view = nlohmann::json::object();
  // Both names of each pair carry the id in use, which differs from the stored one when that is
  // unknown.
  view["chosen_icon"] = *icon;
  view["icon"] = *icon;
  view["chosen_theme"] = *theme;
  view["theme"] = *theme;
  view["icons"] = std::move(icons);
  view["themes"] = std::move(themes);
  view["tokens"] = catalog.value("tokens", nlohmann::json());
  return view;
}

Result<nlohmann::json> Store::set_appearance(std::string_view setting_key,
                                             std::string_view list_key, std::string_view id,
                                             std::string_view message) {
  const nlohmann::json catalog = theme::catalog();
  // The id is checked before anything is written, so a refused choice leaves the earlier one in
  // place.
  auto list = catalog.find(std::string(list_key));
  if (list == catalog.end() || !lists_id(*list, id))
    return Error::message(l10n::fill(message));
  if (auto stored = set_setting(setting_key, id); !stored) return stored.error();
  // Read again after the write, so the caller gets the whole view with the new choice in it.
  return appearance();
}

Result<bool> Store::onboarding() {
  auto onboarded = setting("onboarded");
  if (!onboarded) return onboarded.error();
  // A stored row settles the matter before any day is looked at: "0" offers the first-start
  // question, and any other value, empty text too, means it is done.
  if (*onboarded) return **onboarded == "0";
  // Days with an empty body or spaces alone don't count as text.
  auto any_text = conn_.query_int("SELECT EXISTS(SELECT 1 FROM day WHERE trim(body) != '')");
  if (!any_text) return any_text.error();
  return !(any_text->value_or(0) != 0);
}

}  // namespace store
