/*
 * Checks, as tables of input and expected result, how a list of opened links is reduced to one
 * action name and how a bundle id and a group name make an application id. Both functions are
 * called directly, with no window or bus.
 */
#include "app/desktop/links.h"

#include <gtest/gtest.h>

namespace {

using app::desktop::application_id;
using app::desktop::link_action;

TEST(DeepLinks, TodayOnlyForTheHostTodayEveryOtherLinkOfTheSchemeAddsToday) {
  const struct {
    std::vector<std::string> urls;
    const char* action;
  } cases[] = {
      {{"corvane://today"}, "today"},
      {{"corvane://today/"}, "today"},
      {{"CORVANE://today"}, "today"},
      {{"corvane://add"}, "new-today"},
      {{"corvane://Today"}, "new-today"},
      {{"corvane:today"}, "new-today"},
      {{"corvane:"}, "new-today"},
      {{"corvane:///x"}, "new-today"},
      {{"corvane://"}, "new-today"},
      {{"https://example.org/today"}, ""},
      {{"corvane-ui://app/index.html"}, ""},
      {{"not a link"}, ""},
      {{}, ""},
      {{"https://example.org/", "corvane://add"}, "new-today"},
      {{"corvane://add", "corvane://today"}, "today"},
      {{"https://today", "corvane://x"}, "new-today"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& u : c.urls) joined += u + " ";
    EXPECT_EQ(link_action(c.urls), c.action) << joined;
  }
}

// The group "corvane" leaves the bundle id as it is; another becomes one more element. Its dots
// turn into underscores too: "my-group.2" would otherwise end in an element "2", and bus names
// allow no element starting with a digit, hence also "_7days".
TEST(DeepLinks, EveryGroupIsItsOwnInstanceOnTheBus) {
  const struct {
    const char* bundle;
    const char* group;
    const char* id;
  } cases[] = {
      {"org.corvane.corvane", "corvane", "org.corvane.corvane"},
      {"org.corvane.corvane", "work", "org.corvane.corvane.work"},
      {"org.corvane.corvane", "my-group.2", "org.corvane.corvane.my_group_2"},
      {"org.corvane.corvane", "7days", "org.corvane.corvane._7days"},
      {"org.corvane.corvane", "", "org.corvane.corvane._"},
  };
  for (const auto& c : cases) EXPECT_EQ(application_id(c.bundle, c.group), c.id) << c.group;
}

}  // namespace
