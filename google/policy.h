// google::Policy: how every exchange with Google is made and retried. Every
// caller (the sign-in, the account lookup, the revocation, each Drive
// operation) uses the standard values below; tests shorten the time-outs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace google {

struct Policy {
  // Base of the exponential backoff between tries.
  std::chrono::nanoseconds first_wait = std::chrono::milliseconds(500);
  // Cap of every wait between tries, a retry-after included.
  std::chrono::nanoseconds largest_wait = std::chrono::seconds(20);
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds(10);
  // The whole request and its answer, for every call but the moving of a
  // file's bytes.
  std::chrono::nanoseconds call_timeout = std::chrono::seconds(60);
  // A file's bytes (a download, an upload's body) may take as long as they
  // keep moving: a try ends only when fewer than slow_rate bytes a second
  // moved for slow_time. A whole-call limit would never let a large file
  // through a slow line.
  std::size_t slow_rate = 16 * 1024;
  std::chrono::seconds slow_time{60};
  // Largest body accepted for a form or JSON answer.
  std::size_t answer_limit = 4 * 1024 * 1024;
  // Largest sync file the Drive carrier moves.
  std::size_t file_limit = 64 * 1024 * 1024;
  // A larger upload goes through a resumable upload session.
  std::size_t resumable_threshold = 4 * 1024 * 1024;
  // Tries per request, the first included.
  std::uint32_t attempts = 5;
};

// The standard policy.
inline Policy standard_policy() { return Policy{}; }

}  // namespace google
