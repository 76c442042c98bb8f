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

// The text with each escaped UTF-16 surrogate that has no partner in a
// string ("\ud83d" alone, what a program writes for half an emoji)
// turned into an escaped replacement character, which the JSON reader
// takes where it refuses the lone half; nothing when there is none.
std::optional<std::string> mend_lone_surrogates(std::string_view text);

}  // namespace cli
