// One HTTPS exchange with Google over libcurl: google::send makes one try
// and hands back the answer of any status with a bounded body, or the one
// sentence that tells how the try failed. Retrying is the retry loop's
// (google/retry.h); telling a status to the user is google::refusal's.
//
// A Client is one libcurl handle configured from a Policy; it keeps its
// connection between the tries of one request (or the requests of one Drive
// session) and belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/expected.h"
#include "core/base/error.h"
#include "core/sync/keys/secret.h"
#include "google/policy.h"

namespace google {

using corvane::sync::crypt::Secret;

// A request header: a fixed name and an owned value, wiped when dropped
// (the Authorization value is a token).
struct Header {
  std::string name;
  Secret value;
};
using Headers = std::vector<Header>;
Header header(std::string name, std::string_view value);

struct Answer {
  std::uint16_t status = 0;
  // Never more than the limit the caller gave.
  Secret body;
  // The "location" header when it is visible text.
  std::optional<std::string> location;
  // The "retry-after" header when it is a whole number of seconds.
  std::optional<std::uint64_t> retry_after;
};

// How one try failed; the kind decides whether another try may help.
struct Failure {
  enum class Kind { Unformed, Transport, CutOff, TooLarge };
  Kind kind;
  std::string sentence;
  store::Error error() const { return store::Error::message(sentence); }
};
using Sent = Expected<Answer, Failure>;

// How a try is bounded: a call by the policy's call time-out, the moving of
// a file's bytes by its pace (google/policy.h).
enum class Pace { Call, Bulk };

class Client {
 public:
  // `trusted_ca` (PEM) replaces the system's authorities when given; else
  // the test seam's authority, else the system's.
  explicit Client(const Policy& policy, std::string_view trusted_ca = {});
  ~Client();
  Client(Client&& other) noexcept;
  Client& operator=(Client&& other) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The libcurl handle; nullptr when libcurl could not make one (every
  // send then fails as a transport failure).
  void* handle() const { return handle_; }

  long call_ms() const { return call_ms_; }
  long slow_rate() const { return slow_rate_; }
  long slow_seconds() const { return slow_seconds_; }

 private:
  void* handle_ = nullptr;
  long call_ms_ = 0;
  long slow_rate_ = 0;
  long slow_seconds_ = 0;
};

// One try. The body goes out without a copy; the answer's body is read up
// to limit + 1 bytes and refused beyond the limit.
Sent send(Client& client, std::string_view method, std::string_view url, const Headers& headers,
          std::span<const std::uint8_t> body, std::size_t limit, Pace pace = Pace::Call);

// "retry-after" as whole seconds: optional "+" and decimal digits fitting
// 64 bits after trimming white space; any other form is absent.
std::optional<std::uint64_t> parse_retry_after(std::string_view value);
// "location" when every byte is visible ASCII (and there is at least one).
std::optional<std::string> parse_location(std::string_view value);

// Whether the client may talk to `host`; builds for tests allow only
// 127.0.0.1 (google/hosts.cpp).
bool host_allowed(std::string_view host);

// The sentences of a failed try.
inline constexpr std::string_view kBadRequest = "Bad request.";
inline constexpr std::string_view kCannotReach = "Cannot reach Google. Check the internet connection and try again.";
inline constexpr std::string_view kTimedOut = "Google did not answer in time. Try again later.";
inline constexpr std::string_view kConnectionFailed = "The connection to Google failed. Try again later.";
inline constexpr std::string_view kCutOff = "The answer from Google was cut off.";
inline constexpr std::string_view kTooLarge = "The answer from Google was larger than allowed.";

}  // namespace google
