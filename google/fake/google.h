// A fake Google on loopback for tests: an HTTPS server on 127.0.0.1 at a
// port the system chooses, with a certificate authority made at start that
// clients trust alone. It speaks the OAuth 2.0 authorization, token and
// revocation endpoints, OpenID Connect userinfo and Drive v3's app-data
// files; scripts put chosen answers in front of them (statuses, retry-after
// forms, bodies that are not JSON, cut off, oversized or stalled, a foreign
// upload location). Every request is recorded.
//
// It runs on its own threads; every method may be called from the test's
// thread while it serves.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "google/endpoints.h"

namespace google::fake {

// One scripted answer.
struct Reply {
  enum class Shape {
    Whole,     // status, headers and body as given
    CutOff,    // announces `announced` bytes, sends the body, hangs up
    Stall,     // waits `stall` before answering at all
    StallBody  // sends the headers and half the body, then waits `stall`
  };
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  Shape shape = Shape::Whole;
  std::size_t announced = 0;
  std::chrono::milliseconds stall{0};
};

// A JSON body (or any text) with a status.
Reply json_reply(int status, std::string body);
// Google's error body for a status and reason code ("error.errors[0]
// .reason"); an empty reason leaves the errors out.
Reply error_reply(int status, const std::string& reason);
// A body of `size` bytes that is not JSON.
Reply sized_reply(int status, std::size_t size);

// A scripted answer for requests whose method matches (empty: any) and
// whose path begins with `path`, `times` times (negative: for ever).
struct Rule {
  std::string method;
  std::string path;
  int times = 1;
  Reply reply;
};

// A request as the fake received it.
struct Request {
  std::string method;
  std::string path;
  std::map<std::string, std::string> query;  // decoded
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// A file of the app-data space.
struct File {
  std::string id;
  std::string name;
  std::string created;  // RFC 3339
  std::string bytes;
};

class Google {
 public:
  Google();
  ~Google();
  Google(const Google&) = delete;
  Google& operator=(const Google&) = delete;

  bool running() const;
  int port() const;
  const std::string& ca_pem() const;
  std::string origin() const;  // "https://127.0.0.1:<port>"
  Endpoints endpoints() const;
  // Makes every Google client of this process trust this fake alone.
  void trust() const;

  // Scripts, tried in the order given before the fake's own endpoints.
  void script(Rule rule);
  void clear_scripts();

  std::vector<Request> requests() const;
  std::size_t count(const std::string& method, const std::string& path_prefix) const;
  void clear_requests();

  // OAuth: a registered client (an empty secret is not checked).
  void add_client(const std::string& id, const std::string& secret);
  // The account the fake signs in: its address (the ID token's "email").
  void set_email(const std::string& email);
  // The authorization endpoint answers error=access_denied.
  void set_refuse_consent(bool refuse);
  // The scope granted in token answers.
  void set_granted_scope(const std::string& scope);
  // "expires_in" of new access tokens; none leaves it out.
  void set_token_lifetime(std::optional<std::int64_t> seconds);
  // Renewal answers carry a new refresh token ("" sends an empty one).
  void set_rotate_refresh_token(std::optional<std::string> mode);
  // A refresh token the fake knows, with a fresh access token for it;
  // answers the access token.
  std::string grant(const std::string& refresh_token);
  // Makes every access token issued so far invalid (they answer 401).
  void expire_access_tokens();
  bool knows_refresh_token(const std::string& refresh_token) const;
  // Withdraws every grant, as the account's owner would at Google: refresh
  // and access tokens issued so far answer as unknown. Answers how many
  // refresh tokens there were.
  std::size_t withdraw_all();
  // How many grants are still valid.
  std::size_t grants() const;
  std::string last_access_token() const;

  // Drive.
  std::string add_file(const std::string& name, const std::string& bytes, const std::string& created);
  std::vector<File> files() const;
  // Entries per listing page (default 1000, as asked).
  void set_page_size(int size);
  // Every listing page names the same next page token.
  void set_repeat_page_token(bool repeat);
  // The resumable upload starts with a location on another host.
  void set_foreign_location(bool foreign);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace google::fake
