// Labels: "#name" words written in a task's text. Labels live only in the
// day pages; these rules decide which "#" words count, check names and
// colours the user types, and say what to delete to take a label out of a
// task. Every function here is pure and may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace labels {

// A byte range [start, end) of a page.
struct Range {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

// A label written in a page: its name as written (without "#"), the offset
// of its "#" and the offset just after the name.
struct Spot {
  std::string name;
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Spot&, const Spot&) = default;
};

// The most characters (Unicode scalar values) a label name may have.
inline constexpr std::size_t max_name = 40;

// The colour names in the order they are listed.
inline constexpr std::array<std::string_view, 8> colors = {
    "green", "teal", "blue", "purple", "pink", "red", "orange", "gray"};

// Every label written in the page, in order: "#" words in the page's text,
// outside headings, code, HTML, links, images and metadata blocks.
std::vector<Spot> spots(std::string_view page);

// The labels inside the given text ranges of the page, range by range. The
// ranges are the page's searchable text, as the Markdown walk collects it.
std::vector<Spot> spots_in(std::string_view page, std::span<const Range> ranges);

// The label names of a text in order of first appearance, each once: names
// equal after full Unicode lower-casing are one label, first spelling wins.
std::vector<std::string> find(std::string_view text);

// 1 to 40 characters, only letters, digits, "_" and "-", and at least one
// letter.
bool valid_name(std::string_view name);

// A letter, a digit, "_" or "-".
bool is_name_char(char32_t c);

// Full Unicode lower-casing (locale-independent); labels whose lower-case
// forms are equal are one label.
std::string lower(std::string_view text);

// True when two names are the same label.
bool same(std::string_view a, std::string_view b);

// The canonical name (without "#", in the case written) of a label the user
// typed, or a Message error saying what is wrong.
store::Result<std::string> check(std::string_view name);

// The colour as stored: a colour name as given, or "#rrggbb" lower-cased.
store::Result<std::string> check_color(std::string_view color);

// What to delete to take the spot's label out of the task text within
// `bounds`: the label with the blanks before it, or, when it is the first
// thing in the text, with the blanks after it.
Range removal_range(std::string_view page, Range bounds, const Spot& spot);

}  // namespace labels
