// The application menu's model: submenus, texts in each language, ids.
#include "app/desktop/menus.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app/pages/pages.h"
#include "core/base/l10n.h"

namespace {

// Reads the item's text; an item without a label gives "". GLib hands out an allocated copy, which
// is freed once it is in `out`.
std::string label(GMenuModel* model, int i) {
  gchar* text = nullptr;
  g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &text);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Every item of a submenu (its sections flattened): "label -> action".
std::vector<std::string> items(GMenuModel* submenu) {
  std::vector<std::string> out;
  for (int s = 0; s < g_menu_model_get_n_items(submenu); ++s) {
    // The top level of a submenu holds sections and no plain items, as build_app_menu makes them,
    // so each entry has a section link to follow.
    GMenuModel* section = g_menu_model_get_item_link(submenu, s, G_MENU_LINK_SECTION);
    for (int i = 0; i < g_menu_model_get_n_items(section); ++i) {
      gchar* action = nullptr;
      g_menu_model_get_item_attribute(section, i, G_MENU_ATTRIBUTE_ACTION, "s", &action);
      GVariant* target = g_menu_model_get_item_attribute_value(section, i, G_MENU_ATTRIBUTE_TARGET, nullptr);
      std::string line = label(section, i) + " -> " + (action ? action : "");
      // GMenu stores a detailed action such as "app.menu::quit" as the name "app.menu" and the
      // target "quit"; joining them gives back the form the expectations use. "app.about" has no
      // target and stays as it is.
      if (target) line += "::" + std::string(g_variant_get_string(target, nullptr));
      out.push_back(line);
      g_free(action);
      if (target) g_variant_unref(target);
    }
    g_object_unref(section);
  }
  return out;
}

// Every item's shortcut as the menu shows it, "" for none.
std::vector<std::string> accels(GMenuModel* submenu) {
  std::vector<std::string> out;
  for (int s = 0; s < g_menu_model_get_n_items(submenu); ++s) {
    GMenuModel* section = g_menu_model_get_item_link(submenu, s, G_MENU_LINK_SECTION);
    for (int i = 0; i < g_menu_model_get_n_items(section); ++i) {
      gchar* accel = nullptr;
      g_menu_model_get_item_attribute(section, i, "accel", "s", &accel);
      // An item without a shortcut still adds an entry, so index i here and in items() names the
      // same item.
      out.push_back(accel ? accel : "");
      g_free(accel);
    }
    g_object_unref(section);
  }
  return out;
}

// Switches the current language for one scope. `before` is set before the constructor's body
// changes the language, and the destructor puts it back even when an ASSERT leaves the test early.
struct Language {
  explicit Language(const char* code) : before(l10n::current()) { l10n::set_current(l10n::Lang::of(code)); }
  ~Language() { l10n::set_current(before); }
  l10n::Lang before;
};

TEST(AppMenu, FiveSubmenusTheFirstNamedForTheAppInEveryLanguage) {
  const struct {
    const char* lang;
    std::vector<std::string> titles;
  } cases[] = {
      {"en", {"Corvane", "File", "Edit", "View", "Window"}},
      {"pl", {"Corvane", "Plik", "Edycja", "Widok", "Okno"}},
      {"de", {"Corvane", "Ablage", "Bearbeiten", "Ansicht", "Fenster"}},
  };
  for (const auto& c : cases) {
    // Must come before build_app_menu: the texts are translated while the model is built, not when
    // it is read.
    Language lang(c.lang);
    GMenu* menu = app::desktop::build_app_menu();
    std::vector<std::string> titles;
    for (int i = 0; i < g_menu_model_get_n_items(G_MENU_MODEL(menu)); ++i) titles.push_back(label(G_MENU_MODEL(menu), i));
    // The whole vector is compared, so a missing, extra or reordered submenu fails too, and the
    // language is named in the failure.
    EXPECT_EQ(titles, c.titles) << c.lang;
    g_object_unref(menu);
  }
}

TEST(AppMenu, CustomItemsCarryTheirIdsAndUpdatesHaveTheirOwnAction) {
  Language lang("en");
  GMenu* menu = app::desktop::build_app_menu();
  GMenuModel* first = g_menu_model_get_item_link(G_MENU_MODEL(menu), 0, G_MENU_LINK_SUBMENU);
  EXPECT_EQ(items(first), (std::vector<std::string>{"About Corvane -> app.about",
                                                    "Check for Updates… -> app.check-updates",
                                                    "Settings… -> app.menu::settings", "Quit Corvane -> app.menu::quit"}));
  GMenuModel* view = g_menu_model_get_item_link(G_MENU_MODEL(menu), 3, G_MENU_LINK_SUBMENU);
  auto got = items(view);
  // Eleven items with the two separators left out; the ASSERT ends the test before got[10] can be
  // read past the end.
  ASSERT_EQ(got.size(), 11u);
  EXPECT_EQ(got[0], "Edit Markdown -> app.menu::edit");
  EXPECT_EQ(got[10], "Show All Labels -> app.menu::clear-filter");
  GMenuModel* edit = g_menu_model_get_item_link(G_MENU_MODEL(menu), 2, G_MENU_LINK_SUBMENU);
  EXPECT_EQ(items(edit)[2], "Cut -> app.window::Cut");
  // Each item with a shortcut names it for the menu to show.
  EXPECT_EQ(accels(view), (std::vector<std::string>{"<Primary>e", "<Primary>t", "", "<Primary><Alt>Left", "<Primary><Alt>Right",
                                                     "<Primary>u", "<Primary><Shift>w", "<Primary><Shift>m", "<Primary>r",
                                                     "<Primary>p", "<Primary><Shift>l"}));
  // Undo, Redo, Cut, Copy, Paste and Select All take 0 to 5, so Find in Notes is 6 and Undo Remove
  // Task is 8.
  EXPECT_EQ(accels(edit)[6], "<Primary>f");
  // Undo Remove Task shows Ctrl+Z, which the page answers outside text.
  EXPECT_EQ(items(edit)[8], "Undo Remove Task -> app.menu::undo-remove");
  EXPECT_EQ(accels(edit)[8], "<Primary>z");
  // g_menu_model_get_item_link returns a new reference, so each submenu is released besides the
  // menu itself.
  g_object_unref(edit);
  g_object_unref(view);
  g_object_unref(first);
  g_object_unref(menu);
}

// The About box is the standard panel: the name, this build's version and
// the copyright, in every language.
TEST(AppMenu, TheAboutBoxShowsNameVersionAndCopyrightInEveryLanguage) {
  const struct {
    const char* lang;
    const char* copyright;
  } cases[] = {
      {"en", "© 2026 The Corvane authors"},
      {"pl", "© 2026 autorzy Corvane"},
      {"de", "© 2026 die Autoren von Corvane"},
  };
  for (const auto& c : cases) {
    Language lang(c.lang);
    const app::desktop::AboutText about = app::desktop::about_text();
    EXPECT_EQ(about.name, "Corvane") << c.lang;
    EXPECT_EQ(about.version, pages::identity().version) << c.lang;
    // regex_match has to cover the whole string, so "1.2" and "1.2.3-rc" both fail.
    EXPECT_TRUE(std::regex_match(about.version, std::regex(R"(\d+\.\d+\.\d+)"))) << about.version;
    EXPECT_EQ(about.copyright, c.copyright) << c.lang;
  }
}

}  // namespace
