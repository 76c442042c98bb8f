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

// The offset just after the last "\n" before `at`, or 0.
std::size_t line_start(std::string_view s, std::size_t at);

// Just after the first "\n" at or after `at`, or the length of `s`.
std::size_t after_line_break(std::string_view s, std::size_t at);

// The page's own line ending: "\r\n" when its first line ends so, else "\n".
std::string_view line_ending(std::string_view page);

// The text with every line ending ("\n", "\r\n" or a lone "\r") made `eol`.
std::string with_endings(std::string_view s, std::string_view eol);

}  // namespace md::text
