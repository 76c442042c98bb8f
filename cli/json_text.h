// Reading JSON texts from outside (a command-line argument, a line of the
// MCP server) without losing what an integer said.
//
// The JSON library turns an integer written in digits that no 64-bit
// number holds (99999999999999999999) into a floating point number, so a
// reader could only call it a fraction it never was. Such an integer is
// kept here as its digits instead, in a binary value of its own subtype,
// which no JSON text can produce otherwise: the readers that want an
// integer name it as the integer it is, every other reader finds a value of
// the wrong type, as it did for the floating point number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace cli {

// The binary subtype that marks an integer too long for 64 bits.
inline constexpr std::uint64_t kLongIntegerSubtype = 0x4c49;

// Parses one JSON value with nothing but white space around it, as
// nlohmann::json::parse does (throwing its parse errors), keeping integers
// too long for 64 bits as above.
nlohmann::json parse_json(std::string_view text);

// The same without exceptions: nothing when the text is not one JSON value.
std::optional<nlohmann::json> try_parse_json(std::string_view text);

// The digits (with their sign) of an integer kept by parse_json, or
// nothing for any other value.
std::optional<std::string_view> long_integer(const nlohmann::json& value);

// The value written compactly as dump() writes it (text that is not valid
// UTF-8 as replacement characters), but every kept integer written as its
// digits: a value read by parse_json comes back as it was written.
std::string dump_json(const nlohmann::json& value);

// The elements of a JSON array's text, one at a time, as the spans of the
// text they are written in: a long array is read element by element
// without ever being held as values all at once. The text must already be
// known to be one valid JSON array (nlohmann::json::accept).
class ArrayElements {
 public:
  explicit ArrayElements(std::string_view array);
  // The next element's text without the white space around it; nothing
  // after the last.
  std::optional<std::string_view> next();

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// The text with each escaped UTF-16 surrogate that has no partner in a
// string ("\ud83d" alone, what a program writes for half an emoji)
// turned into an escaped replacement character, which the JSON reader
// takes where it refuses the lone half; nothing when there is none.
std::optional<std::string> mend_lone_surrogates(std::string_view text);

}  // namespace cli
