// Web links of tasks: finding addresses in free text, deciding whether one
// address is a usable web link and naming it (a video meeting is marked as
// one), and turning a typed link into the address to keep. Pure functions;
// any thread may call them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace links {

struct Link {
  std::string url;   // the address exactly as found or given
  std::string name;  // the meeting service, or the host without "www."
  bool meeting = false;

  bool operator==(const Link&) const = default;
};

// The web links in a text, in order of appearance, each url once.
std::vector<Link> find(std::string_view text);

// The links of a task: its own link first, whole, exactly as it was kept
// (an address may hold a quotation mark or an apostrophe, which would end a
// word of free text), then the links written in its text and its note; each
// url once.
std::vector<Link> of_task(std::string_view own, std::string_view text, std::string_view note);

// The link for one address, or none when it is not a usable http(s) link:
// another scheme, longer than 2000 bytes, white space or control characters
// inside, invalid UTF-8, or no proper host.
std::optional<Link> describe(std::string_view address);

// The address to keep for what the user typed in a link field: trimmed, with
// "https://" in front when it names no scheme; none when it is no link.
std::optional<std::string> normalise(std::string_view typed);

// The lower-case host of an address, or none when it has no usable one.
std::optional<std::string> host(std::string_view address);

// JSON form: {"url", "name", "meeting"} in this order.
void to_json(nlohmann::json& j, const Link& link);
void to_json(nlohmann::ordered_json& j, const Link& link);

}  // namespace links
