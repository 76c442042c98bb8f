// Requests to the sign-in listener from untrusted bytes: the first two
// bytes are the listener's port, the rest is what a local program or the
// browser sent. Judged by: no crash; an awaited request really is a GET of
// "/callback" whose query holds the attempt's state once and whose Host
// lines all name the port; the answer's length header matches its body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/base/utf8.h"
#include "google/form.h"
#include "google/listener.h"

namespace {

constexpr char kState[] = "s7RvB0T-2qYk4e1Zb6dM9hXcLwJpNf3uGa8yEo5iK_0";

void check_answer(bool awaited) {
  const std::string a = google::listener::answer(awaited);
  const std::size_t end = a.find("\r\n\r\n");
  const std::string length = "Content-Length: " + std::to_string(a.size() - end - 4) + "\r\n";
  if (end == std::string::npos || a.find(length) == std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto port = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  const google::listener::Judged j = google::listener::judge(bytes, port, kState);
  const bool hosts = google::listener::host_lines_pass(utf8::repaired(bytes), port);
  if (j.awaited) {
    const std::string text = utf8::repaired(bytes);
    if (!text.starts_with("GET /callback?") || !hosts) std::abort();
    if (!j.path_and_query.starts_with("/callback?")) std::abort();
    const std::string_view query = std::string_view(j.path_and_query).substr(10);
    std::optional<google::Secret> state = google::query_value(query, "state");
    if (!state || state->text() != kState) std::abort();
    if (j.path_and_query.find(' ') != std::string::npos || j.path_and_query.find("\r\n") != std::string::npos)
      std::abort();
  } else if (!j.path_and_query.empty()) {
    std::abort();
  }
  check_answer(j.awaited);
  return 0;
}
