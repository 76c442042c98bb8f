// Byte-level helpers for the day-page edits: line starts and Unicode white
// space at either end of a span. Every position is a byte offset into the
// page; the helpers never split a UTF-8 sequence and never throw.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace md::text {

// Bytes of the Unicode white-space character that starts at `at`, or 0.
std::size_t space_at(std::string_view s, std::size_t at);

// Bytes of the Unicode white-space character that ends just before `at`, or 0.
std::size_t space_before(std::string_view s, std::size_t at);

// `end` moved back over white space, never below `start`.
std::size_t trim_back(std::string_view s, std::size_t start, std::size_t end);

// `start` moved forward over white space, never past `end`.
std::size_t trim_front(std::string_view s, std::size_t start, std::size_t end);

// The text without white space at both ends.
std::string_view trim(std::string_view s);

// True when the text holds nothing but white space.
bool blank(std::string_view s);

// A line ends, as the Markdown reader ends it, at "\n", "\r\n" or a lone
// "\r"; the functions below cut lines where it does, so that an edit never
// takes a line the reader starts apart from the one before.

// The offset just after the last line break before `at`, or 0.
std::size_t line_start(std::string_view s, std::size_t at);

// Just after the first line break at or after `at`, or the length of `s`.
std::size_t after_line_break(std::string_view s, std::size_t at);

// True when a line begins at `at`: at the start of `s` or right after a
// line break (not between the "\r" and "\n" of one).
bool at_line_start(std::string_view s, std::size_t at);

// True when `s` ends with a line break.
bool ends_with_line_break(std::string_view s);

// The page's own line ending: "\r\n" when its first line ends so, else "\n".
std::string_view line_ending(std::string_view page);

// The text with every line ending ("\n", "\r\n" or a lone "\r") made `eol`.
std::string with_endings(std::string_view s, std::string_view eol);

}  // namespace md::text
