/*
 * Answers the requests a browser harness makes of the host: page files, the message table and
 * window operations. Each handler reads its own keys from the request line and returns JSON text
 * or an error; add_pages_requests must run before the host can find them by name.
 */
#include "app/host/pages_requests.h"

#include <sodium.h>

#include "app/host/host.h"
#include "app/json/writer.h"
#include "app/pages/pages.h"
#include "core/base/l10n.h"

namespace app::host {

namespace {

std::string base64(const std::string& bytes) {
  // The length macro counts the terminating NUL, so three bytes need 4 + 1 characters here.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A missing key and one that is not text both give an empty string instead of throwing.
std::string text_at(const nlohmann::json& line, const char* key) {
  auto it = line.find(key);
  return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Answer asset_request(Context&, const nlohmann::json& line) {
  pages::Response r = pages::serve(text_at(line, "path"));
  json::Writer w;
  w.begin_object().field("status", r.status).key("headers").begin_object();
  if (!r.type.empty()) w.field("Content-Type", r.type);
  if (!r.policy.empty()) w.field("Content-Security-Policy", r.policy);
  w.end_object().field("body", base64(r.body)).end_object();
  return Answer::value(w);
}

Answer l10n_request(Context&, const nlohmann::json&) {
  return Answer::value(l10n::table().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Answer shell_request(Context& cx, const nlohmann::json& line) {
  std::string op = text_at(line, "op");
  // The grant is checked for cx.window before anything acts, so a refused close hides nothing.
  if (!pages::granted(cx.window, op)) return Answer::error(l10n::fill("This window may not do “{op}”.", {{"op", op}}));
  // Other granted operations are answered with null and do nothing here.
  if (op == "close") cx.shell.hide(cx.window);
  return Answer::null();
}

void add_pages_requests() {
  add_request("asset", asset_request);
  add_request("l10n", l10n_request);
  add_request("shell", shell_request);
}

}  // namespace app::host
