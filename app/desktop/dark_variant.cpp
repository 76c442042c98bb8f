/*
 * Decides whether GTK draws its widgets dark, from three remembered answers: the user's GTK
 * setting, the desktop portal's colour scheme and the app's own theme. Any one of them is enough.
 * The constructor gathers the first two without changing GTK; follow and portal_changed each renew
 * one answer and then call apply, which writes the result to GtkSettings.
 */
#include "app/desktop/dark_variant.h"

#include <string>

namespace app::desktop {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
// A desktop without the portal must not hold up the start.
constexpr int kPortalWaitMs = 500;

// The pages paint only a theme whose id is letters, digits and
// underscores; any other id leaves them on the style sheet's own colours.
bool paintable(const std::string& id) {
  // The ranges are ASCII whatever the locale: "deep_2" passes, "deep-2" does not.
  if (id.empty()) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// "color-scheme" as the portal sends it: a uint32 inside one or two
// variants (Read wraps its answer once more than SettingChanged does).
bool prefers_dark(GVariant* value) {
  // Takes its own reference so the loop can release each layer as it unwraps it, leaving the
  // caller's value alone.
  GVariant* v = g_variant_ref(value);
  while (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  // 1 is the portal's "prefer dark"; 0 (no preference), 2 (prefer light) and any other type count
  // as not dark.
  const bool dark = v && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(v) == 1;
  if (v) g_variant_unref(v);
  return dark;
}

}  // namespace

// True only for a listed theme that has no light side. With theme "ink" and themes
// [{"id":"ink","light":null}] it is true; with an object under "light" it is false, as for an id
// not in the list.
bool theme_always_dark(const nlohmann::json& appearance) {
  if (!appearance.is_object()) return false;
  auto theme = appearance.find("theme");
  auto themes = appearance.find("themes");
  if (theme == appearance.end() || !theme->is_string() || themes == appearance.end() || !themes->is_array()) return false;
  const std::string id = theme->get<std::string>();
  if (!paintable(id) || id == "bamboo") return false;
  for (const auto& t : *themes) {
    // An entry without an id compares as null and is passed over. The first entry that matches
    // decides.
    if (!t.is_object() || t.value("id", nlohmann::json()) != id) continue;
    auto light = t.find("light");
    return light == t.end() || light->is_null();
  }
  return false;
}

bool looks_dark(const nlohmann::json& appearance, bool system_dark) {
  return system_dark || theme_always_dark(appearance);
}

DarkVariant::DarkVariant() {
  if (GtkSettings* settings = gtk_settings_get_default()) {
    gboolean dark = FALSE;
    // Must be read before apply first writes the same property, or the app's own choice would be
    // taken for the user's.
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    user_dark_ = dark;
  }
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Without a session bus the other two answers still work.
  if (!bus_) return;
  // Subscribed before the value is read, so a change between the two is not missed.
  subscription_ = g_dbus_connection_signal_subscribe(bus_, kPortal, kSettings, "SettingChanged", kPortalPath, kAppearance,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, portal_changed, this, nullptr);
  // This call blocks, so it neither starts a portal that is not running nor waits beyond the
  // limit. On failure portal_dark_ keeps its initial value.
  GVariant* answer = g_dbus_connection_call_sync(bus_, kPortal, kPortalPath, kSettings, "Read",
                                                 g_variant_new("(ss)", kAppearance, "color-scheme"), G_VARIANT_TYPE("(v)"),
                                                 G_DBUS_CALL_FLAGS_NO_AUTO_START, kPortalWaitMs, nullptr, nullptr);
  if (answer) {
    GVariant* value = g_variant_get_child_value(answer, 0);
    portal_dark_ = prefers_dark(value);
    g_variant_unref(value);
    g_variant_unref(answer);
  }
}

// The subscription holds a bare `this`, so it has to end with the object.
DarkVariant::~DarkVariant() {
  if (bus_ && subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  if (bus_) g_object_unref(bus_);
}

void DarkVariant::follow(const nlohmann::json& appearance) {
  theme_dark_ = theme_always_dark(appearance);
  apply();
}

// Works from all three answers each time, so leaving a dark theme goes back to what the user and
// the portal say, not simply to light.
void DarkVariant::apply() {
  dark_ = user_dark_ || portal_dark_ || theme_dark_;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark_ ? TRUE : FALSE, nullptr);
  }
}

void DarkVariant::portal_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer self) {
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // "&s" lends strings that live in `parameters` and are not freed; "v" gives a new reference,
  // released at the end.
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  if (value && std::string(space) == kAppearance && std::string(key) == "color-scheme") {
    auto* me = static_cast<DarkVariant*>(self);
    me->portal_dark_ = prefers_dark(value);
    me->apply();
  }
  if (value) g_variant_unref(value);
}

}  // namespace app::desktop
