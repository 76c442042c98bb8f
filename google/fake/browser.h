// A test browser for the sign-in: it follows the authorization address to
// the fake Google (which answers with a redirect) and talks plain HTTP to
// the loopback listener, whole requests or byte by byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace google::fake {

// The address the authorization endpoint redirects to, or none.
std::optional<std::string> follow(const std::string& url);

// Sends `bytes` to 127.0.0.1:port and reads the answer until the other side
// closes; empty when nothing could be connected.
std::string roundtrip(std::uint16_t port, std::string_view bytes);

// "GET <target> HTTP/1.1" with a Host line for the port and the end of the
// headers.
std::string get_request(std::uint16_t port, std::string_view target);

// The status code of an answer's first line, 0 when there is none.
int status_of(std::string_view answer);

// A connection that is kept open while a test trickles bytes into it.
class Connection {
 public:
  explicit Connection(std::uint16_t port);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  bool connected() const { return fd_ >= 0; }
  // False once the other side has closed or reset the connection.
  bool send(std::string_view bytes);
  // Everything the other side sends until it closes.
  std::string receive();
  // Closes with a reset instead of a graceful close, as a closed tab may.
  void reset();

 private:
  int fd_ = -1;
};

}  // namespace google::fake
