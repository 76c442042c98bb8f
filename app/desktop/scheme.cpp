#include "app/desktop/scheme.h"

#include <libsoup/soup.h>

namespace app::desktop {

namespace {

void answer(WebKitURISchemeRequest* request, const pages::Response& r) {
  // The body is copied into GLib's care: the stream outlives this call.
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(r.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, guint(r.status), r.status == 200 ? "OK" : "Not Found");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!r.type.empty()) {
    // The response's own type is the bare MIME type (WebKit would take a
    // parameter as part of it and refuse the script); the header carries
    // the charset.
    const std::string type(r.type);
    const std::string mime = type.substr(0, type.find(';'));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    soup_message_headers_append(headers, "Content-Type", type.c_str());
  }
  if (!r.policy.empty()) {
    const std::string policy(r.policy);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto serve = reinterpret_cast<Serve>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!uri || !own_page(uri) || !path) return answer(request, pages::Response{});
  answer(request, serve(path));
}

}  // namespace

std::string page_url(std::string_view key) {
  std::string url = std::string(kScheme) + "://" + kHost;
  url += key;
  return url;
}

bool own_page(std::string_view uri) {
  const std::string prefix = std::string(kScheme) + "://" + kHost;
  if (uri.substr(0, prefix.size()) != prefix) return false;
  // Exactly the host: not "corvane-ui://apple/" nor a port or user part.
  return uri.size() == prefix.size() || uri[prefix.size()] == '/';
}

void register_scheme(WebKitWebContext* context, Serve serve) {
  webkit_web_context_register_uri_scheme(context, kScheme, on_request, reinterpret_cast<gpointer>(serve), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
}

}  // namespace app::desktop
