// The fake Google's inside, shared by its server and its endpoint files.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "google/fake/google.h"
#include "google/fake/tls.h"

namespace google::fake {

struct Google::State {
  Credentials tls;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = -1;
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;  // guards everything below
  std::condition_variable stop_signal;
  std::vector<Rule> rules;
  std::vector<Request> requests;

  // OAuth.
  std::map<std::string, std::string> clients;  // id -> secret
  std::string email = "ann@example.com";
  bool refuse_consent = false;
  std::string scope = "https://www.googleapis.com/auth/drive.appdata openid https://www.googleapis.com/auth/userinfo.email";
  std::optional<std::int64_t> lifetime = 3599;
  std::optional<std::string> rotate;
  struct Code {
    std::string client_id, redirect, challenge;
  };
  std::map<std::string, Code> codes;
  std::map<std::string, std::string> refresh_tokens;  // refresh token -> client id
  std::map<std::string, std::string> access_tokens;   // access token -> refresh token
  std::string last_access;
  std::uint64_t counter = 0;

  // Drive.
  std::vector<File> files;
  int page_size = 1000;
  bool repeat_page_token = false;
  bool foreign_location = false;
  std::map<std::string, std::pair<std::string, std::string>> uploads;  // upload id -> (file id or "", name)

  // A new opaque text with a prefix (under the lock).
  std::string fresh(const std::string& prefix) {
    const std::uint64_t n = ++counter;
    return prefix + std::to_string(n) + "x" + std::to_string(n * 7919 % 104729);
  }
  // Sleeps up to `d`, cut short when the fake stops.
  void stall(std::chrono::milliseconds d);
};

// The fake's own endpoints; `mutex` is held by the caller.
void serve_oauth(Google::State& s, const httplib::Request& req, httplib::Response& res);
void serve_drive(Google::State& s, const httplib::Request& req, httplib::Response& res);
// The access token a Drive or userinfo request carries, when the fake knows
// it; otherwise answers 401 and gives false.
bool authorized(Google::State& s, const httplib::Request& req, httplib::Response& res);
// Google's JSON error body.
std::string error_body(int status, const std::string& reason);

}  // namespace google::fake
