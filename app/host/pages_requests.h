// The host's requests for pages in a browser harness: a page file as the
// desktop app serves it ({"host":"asset","path"}), the message table the
// app gives every page ({"host":"l10n"}), and the shell's own window
// operations, granted by window as the app grants them
// ({"host":"shell","op","window"}).
#pragma once

#include <nlohmann/json.hpp>

#include "app/commands/answer.h"
#include "app/commands/context.h"

namespace app::host {

// {"status", "headers": {"Content-Type", "Content-Security-Policy"},
// "body": standard Base64 of the bytes}; 404 with no headers and an empty
// body for a path that is not a page file.
Answer asset_request(Context& cx, const nlohmann::json& line);
// {"lang", "strings"} for the host's language.
Answer l10n_request(Context& cx, const nlohmann::json& line);
// null when the window may do `op` (closing hides the window); refused
// with a message otherwise.
Answer shell_request(Context& cx, const nlohmann::json& line);

// Registers the three.
void add_pages_requests();

}  // namespace app::host
