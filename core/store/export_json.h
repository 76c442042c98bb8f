// The export's JSON text: a value written as nlohmann::json writes it two
// spaces a level (members in byte order, text from the database that is
// not valid UTF-8 with replacement characters), without its serializer's
// walk through every byte of every text.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace store {

// Appends `value` as it stands `indent` spaces in, exactly the text
// dump(2, ' ', false, error_handler_t::replace) gives for it there.
void put_pretty_json(std::string& out, const nlohmann::json& value, unsigned indent);

// Appends `text` as a JSON string, as put_pretty_json writes a string value.
void put_json_string(std::string& out, std::string_view text);

// Whether `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);

}  // namespace store
