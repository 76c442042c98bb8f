#include "core/store/derived.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/rules/links.h"
#include "core/rules/place.h"

namespace {

md::Task task(std::string note, std::string link = "", std::string source = "Call Ann") {
  md::Task t;
  t.source = std::move(source);
  t.note = std::move(note);
  t.link = std::move(link);
  return t;
}

// What a task's four texts make, worked out afresh each time.
md::Task expected(md::Task t, const std::optional<std::string>& place_json) {
  t.note_html.reset();
  if (!t.note.empty()) t.note_html = md::render(t.note);
  t.links = links::find(t.link + " " + t.source + " " + t.note);
  t.place.reset();
  if (place_json) t.place = place::read(*place_json);
  t.maps = t.place ? t.place->maps() : std::vector<links::Link>{};
  return t;
}

// Remembered or not, the fields are what the texts make; texts that differ
// only in where a part ends never share a result.
TEST(Derived, RememberedResultsAreTheTextsOwn) {
  const std::string library =
      R"({"name":"City Library","address":"12 Market Street","lat":50.06,"lon":19.94,"url":""})";
  struct Case {
    const char* name;
    md::Task task;
    std::optional<std::string> place;
  };
  const Case cases[] = {
      {"bare", task(""), std::nullopt},
      {"note", task("Bring **the papers**"), std::nullopt},
      {"note changed", task("Bring **the keys**"), std::nullopt},
      {"link", task("", "https://example.org/a"), std::nullopt},
      {"the link's text as the note", task("https://example.org/a", ""), std::nullopt},
      {"place", task(""), library},
      {"place that does not read", task(""), std::string("{not json")},
      {"everything", task("See https://meet.google.com/abc-defg-hij", "https://example.org/b"), library},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (round ? ", remembered" : ""));
      md::Task t = c.task;
      store::fill_derived(t, c.place);
      EXPECT_EQ(t, expected(c.task, c.place));
    }
  }
}

TEST(Derived, WhatIsRememberedStaysBounded) {
  const std::string filler(5000, 'x');
  for (int i = 0; i < 600; ++i) {
    md::Task t = task(filler + std::to_string(i));
    store::fill_derived(t, std::nullopt);
  }
  EXPECT_GT(store::derived_remembered(), 0u);
  EXPECT_LT(store::derived_remembered(), 600u);
}

// The task's own link opens as it was kept, also when it holds a character
// that ends a word of free text.
TEST(Derived, OwnLinkIsKeptWhole) {
  const std::string quoted = R"(https://example.com/a"b?q=it's)";
  md::Task t = task("Also https://example.org/n", quoted, "Read it");
  store::fill_derived(t, std::nullopt);
  ASSERT_EQ(t.links.size(), 2u);
  EXPECT_EQ(t.links[0].url, quoted);
  EXPECT_EQ(t.links[1].url, "https://example.org/n");
}

}  // namespace

// A long reader's own memory of notes and places gives what the texts make,
// whether it has met the note or the place before or not, and after it has
// filled and started afresh.
TEST(Derived, OnceForALongReaderGivesTheTextsOwn) {
  const std::string library =
      R"({"name":"City Library","address":"12 Market Street","lat":50.06,"lon":19.94,"url":""})";
  struct Case {
    const char* name;
    md::Task task;
    std::optional<std::string> place;
  };
  const Case cases[] = {
      {"bare", task(""), std::nullopt},
      {"note", task("Bring **the papers**"), std::nullopt},
      {"the same note, another line", task("Bring **the papers**", "", "Call Bob https://example.org/c"), std::nullopt},
      {"link", task("", "https://example.org/a"), std::nullopt},
      {"place", task(""), library},
      {"the same place, a note", task("Bring **the keys**"), library},
      {"place that does not read", task(""), std::string("{not json")},
      {"everything", task("See https://meet.google.com/abc-defg-hij", "https://example.org/b"), library},
  };
  store::DerivedOnce once;
  for (int round = 0; round < 3; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      md::Task t = c.task;
      once.fill(t, c.place);
      EXPECT_EQ(t, expected(c.task, c.place));
    }
  }
  // Past its bound it starts afresh and still gives the same.
  const std::string filler(5000, 'x');
  for (int i = 0; i < 900; ++i) {
    md::Task t = task(filler + std::to_string(i));
    once.fill(t, std::nullopt);
    if (i % 300 == 0) {
      EXPECT_EQ(t, expected(task(filler + std::to_string(i)), std::nullopt));
    }
  }
  md::Task t = cases[1].task;
  once.fill(t, cases[1].place);
  EXPECT_EQ(t, expected(cases[1].task, cases[1].place));
}
