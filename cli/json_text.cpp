#include "cli/json_text.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace cli {
namespace {

using json = nlohmann::json;

// The library's own tree builder, but an integer literal the lexer had to
// read as floating point (it has no fraction and no exponent, so only its
// size made it one) becomes a kept integer.
class Builder : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  using json_sax_dom_parser::json_sax_dom_parser;

  bool number_float(json::number_float_t value, const json::string_t& written) {
    if (!written_as_integer(written)) return json_sax_dom_parser::number_float(value, written);
    json::binary_t digits(std::vector<std::uint8_t>(written.begin(), written.end()), kLongIntegerSubtype);
    return json_sax_dom_parser::binary(digits);
  }

 private:
  static bool written_as_integer(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    if (text.empty()) return false;
    for (char c : text)
      if (c < '0' || c > '9') return false;
    return true;
  }
};

bool parse_into(std::string_view text, json& root, bool exceptions) {
  Builder builder(root, exceptions);
  const bool ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
  return ok && !builder.is_errored();
}

}  // namespace

json parse_json(std::string_view text) {
  json root;
  parse_into(text, root, true);
  return root;
}

std::optional<json> try_parse_json(std::string_view text) {
  json root;
  if (!parse_into(text, root, false)) return std::nullopt;
  return root;
}

std::optional<std::string_view> long_integer(const json& value) {
  if (!value.is_binary()) return std::nullopt;
  const json::binary_t& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kLongIntegerSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

json plain(json value) {
  if (auto digits = long_integer(value)) return std::strtod(std::string(*digits).c_str(), nullptr);
  if (value.is_structured())
    for (json& member : value) member = plain(std::move(member));
  return value;
}

}  // namespace cli
