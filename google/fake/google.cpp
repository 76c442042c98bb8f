/*
 * Runs an HTTPS server on its own thread and answers requests from scripted rules or from the
 * built-in OAuth and Drive handlers. dispatch locks the state, records the request and looks for a
 * rule; without one it calls serve_drive or serve_oauth with the mutex still held, so those must
 * not lock it again. A scripted reply is copied out and sent after unlocking. The methods that
 * script, inspect or change the fake's data take the same mutex, so a test can use them between or
 * during requests.
 */
#include "google/fake/google.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>

#include "google/fake/state.h"
#include "google/seams.h"

namespace google::fake {

namespace {

// tolower takes an unsigned char value; a negative char would be undefined behaviour.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

Request record(const httplib::Request& req) {
  Request r{req.method, req.path, {}, {}, req.body};
  // Plain maps hold one value per name, so of a repeated parameter or header the last one visited
  // stays.
  for (const auto& [k, v] : req.params) r.query[k] = v;
  for (const auto& [k, v] : req.headers) r.headers[lower(k)] = v;
  return r;
}

// The first rule that matches, used up once (under the lock).
std::optional<Reply> take_rule(Google::State& s, const httplib::Request& req) {
  // Rules are tried in the order they were added. Two single-use rules for one path, first a 500
  // and then a 200, therefore script a failure followed by a success.
  for (auto it = s.rules.begin(); it != s.rules.end(); ++it) {
    if (!it->method.empty() && it->method != req.method) continue;
    if (!req.path.starts_with(it->path)) continue;
    // Copied before the erase below, which destroys the rule and its reply.
    Reply reply = it->reply;
    // A rule with times 2 drops to 1 on its first match and is erased on its second. A count that
    // is not positive is left alone, so the rule stays.
    if (it->times > 0 && --it->times == 0) s.rules.erase(it);
    return reply;
  }
  return std::nullopt;
}

void answer(Google::State& s, const Reply& reply, httplib::Response& res) {
  res.status = reply.status;
  for (const auto& [k, v] : reply.headers) res.set_header(k, v);
  switch (reply.shape) {
    case Reply::Shape::Whole:
      res.set_content(reply.body, reply.content_type.c_str());
      return;
    case Reply::Shape::Stall:
      // Nothing goes out before the handler returns, so the client waits for the headers too.
      s.stall(reply.stall);
      res.set_content(reply.body, reply.content_type.c_str());
      return;
    case Reply::Shape::CutOff: {
      const std::string body = reply.body;
      // At least one byte more than the body is announced, or the answer would look complete: a
      // 10-byte body with nothing set announces 11.
      const std::size_t announced = std::max(reply.announced, body.size() + 1);
      res.set_content_provider(announced, reply.content_type.c_str(),
                               [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // The first call sends the whole body; the next finds the offset
                                 // at its end and returns false, which makes httplib give up the
                                 // connection short of the announced length.
                                 if (offset < body.size()) sink.write(body.data() + offset, body.size() - offset);
                                 return offset < body.size();
                               });
      return;
    }
    case Reply::Shape::StallBody: {
      // The provider runs after this function and dispatch have returned, when the reply is gone,
      // so it needs copies. The state outlives it because the destructor joins the server thread
      // first.
      const std::string body = reply.body;
      const std::size_t half = body.size() / 2;
      Google::State* state = &s;
      const auto stall = reply.stall;
      res.set_content_provider(body.size(), reply.content_type.c_str(),
                               [body, half, state, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // A 9-byte body has a half of 4: the first call sends 4 bytes,
                                 // the second starts at offset 4, stalls, and sends the other 5.
                                 if (offset < half) return sink.write(body.data() + offset, half - offset);
                                 state->stall(stall);
                                 return sink.write(body.data() + offset, body.size() - offset);
                               });
      return;
    }
  }
}

void dispatch(Google::State& s, const httplib::Request& req, httplib::Response& res) {
  std::optional<Reply> scripted;
  {
    std::lock_guard lock(s.mutex);
    // Recorded before rules are tried, so scripted requests show up in requests() and count() as
    // well.
    s.requests.push_back(record(req));
    scripted = take_rule(s, req);
    if (!scripted) {
      if (req.path.starts_with("/drive/") || req.path.starts_with("/upload/"))
        serve_drive(s, req, res);
      else
        serve_oauth(s, req, res);
      return;
    }
  }
  // Outside the lock: a stalled answer must not hold up the test's thread.
  answer(s, *scripted, res);
}

}  // namespace

void Google::State::stall(std::chrono::milliseconds d) {
  // Takes the state's mutex, so the caller must not hold it; the wait gives it up until it wakes.
  // It ends after d, or at once when the destructor sets stopping.
  std::unique_lock lock(mutex);
  stop_signal.wait_for(lock, d, [this] { return stopping.load(); });
}

std::string error_body(int status, const std::string& reason) {
  // Drive refusals and error_reply share this body, so a scripted error looks like a built-in one.
  nlohmann::json error = {{"code", status}, {"message", "fake refusal"}};
  if (!reason.empty()) error["errors"] = nlohmann::json::array({{{"reason", reason}, {"domain", "global"}}});
  return nlohmann::json{{"error", error}}.dump();
}

Reply json_reply(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply error_reply(int status, const std::string& reason) {
  Reply r;
  r.status = status;
  r.body = error_body(status, reason);
  return r;
}

Reply sized_reply(int status, std::size_t size) {
  Reply r;
  r.status = status;
  r.body.assign(size, 'x');
  r.content_type = "application/octet-stream";
  return r;
}

Google::Google() : state_(std::make_unique<State>()) {
  State& s = *state_;
  // An early return leaves an object without a running server; the constructor reports nothing, so
  // callers must ask running().
  if (!s.tls.ok()) return;
  s.server = std::make_unique<httplib::SSLServer>(s.tls.cert, s.tls.key);
  if (!s.server->is_valid()) return;
  // One connection carries many requests, as Google's does.
  s.server->set_keep_alive_max_count(100000);
  // An answer's headers and body leave in separate writes: without this,
  // Nagle's rule holds the body back for the client's delayed ack, 40 ms a
  // request.
  s.server->set_tcp_nodelay(true);
  // The reference stays good because the state lives on the heap at a fixed address until the
  // thread has been joined.
  auto handler = [&s](const httplib::Request& req, httplib::Response& res) { dispatch(s, req, res); };
  s.server->Get(".*", handler);
  s.server->Post(".*", handler);
  s.server->Put(".*", handler);
  s.server->Patch(".*", handler);
  s.server->Delete(".*", handler);
  s.server->Options(".*", handler);
  // Binding comes before the thread starts, so the port is known and final once the constructor
  // returns.
  s.port = s.server->bind_to_any_port("127.0.0.1");
  if (s.port <= 0) return;
  s.thread = std::thread([&s] { s.server->listen_after_bind(); });
  // The socket listens already; is_running turns true once the loop runs,
  // and stop() before that would be missed.
  for (int i = 0; i < 5000 && !s.server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Google::~Google() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    // Set under the mutex so that a stall between testing the flag and going to sleep cannot miss
    // the notify.
    s.stopping = true;
  }
  s.stop_signal.notify_all();
  // Stalls are woken first because the server thread ends only after its running handlers have
  // finished; otherwise the join would last as long as the longest stall.
  if (s.server) s.server->stop();
  if (s.thread.joinable()) s.thread.join();
}

bool Google::running() const { return state_->port > 0 && state_->server && state_->server->is_running(); }
int Google::port() const { return state_->port; }
const std::string& Google::ca_pem() const { return state_->tls.ca_pem; }
std::string Google::origin() const { return "https://127.0.0.1:" + std::to_string(state_->port); }
Endpoints Google::endpoints() const { return Endpoints::at(origin()); }
// Changes the whole process, and replaces a no_proxy value that was set before.
void Google::trust() const {
  set_trusted_ca_for_testing(ca_pem());
  // libcurl honours proxy variables; a proxy must not stand between a test
  // and its loopback server.
  setenv("no_proxy", "127.0.0.1", 1);
}

void Google::script(Rule rule) {
  std::lock_guard lock(state_->mutex);
  state_->rules.push_back(std::move(rule));
}

void Google::clear_scripts() {
  std::lock_guard lock(state_->mutex);
  state_->rules.clear();
}

std::vector<Request> Google::requests() const {
  std::lock_guard lock(state_->mutex);
  // Returns a copy, so the caller can walk through it while new requests are recorded.
  return state_->requests;
}

std::size_t Google::count(const std::string& method, const std::string& path_prefix) const {
  std::lock_guard lock(state_->mutex);
  // An empty method counts them all, and the path is matched by prefix, as in rules.
  return static_cast<std::size_t>(std::count_if(state_->requests.begin(), state_->requests.end(), [&](const Request& r) {
    return (method.empty() || r.method == method) && r.path.starts_with(path_prefix);
  }));
}

void Google::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->requests.clear();
}

void Google::add_client(const std::string& id, const std::string& secret) {
  std::lock_guard lock(state_->mutex);
  state_->clients[id] = secret;
}

void Google::set_email(const std::string& email) {
  std::lock_guard lock(state_->mutex);
  state_->email = email;
}

void Google::set_refuse_consent(bool refuse) {
  std::lock_guard lock(state_->mutex);
  state_->refuse_consent = refuse;
}

void Google::set_granted_scope(const std::string& scope) {
  std::lock_guard lock(state_->mutex);
  state_->scope = scope;
}

void Google::set_token_lifetime(std::optional<std::int64_t> seconds) {
  std::lock_guard lock(state_->mutex);
  state_->lifetime = seconds;
}

void Google::set_rotate_refresh_token(std::optional<std::string> mode) {
  std::lock_guard lock(state_->mutex);
  state_->rotate = std::move(mode);
}

std::string Google::grant(const std::string& refresh_token) {
  std::lock_guard lock(state_->mutex);
  // No client id is bound to this token; renewal only looks up whether the token exists.
  state_->refresh_tokens[refresh_token] = "";
  std::string access = state_->fresh("ya29.fake-");
  state_->access_tokens[access] = refresh_token;
  state_->last_access = access;
  return access;
}

void Google::expire_access_tokens() {
  std::lock_guard lock(state_->mutex);
  // Refresh tokens stay, so a client that meets the 401 can renew and carry on.
  state_->access_tokens.clear();
}

std::size_t Google::withdraw_all() {
  std::lock_guard lock(state_->mutex);
  // Counted before clearing, since the number returned is of grants that existed.
  const std::size_t n = state_->refresh_tokens.size();
  state_->refresh_tokens.clear();
  state_->access_tokens.clear();
  return n;
}

std::size_t Google::grants() const {
  std::lock_guard lock(state_->mutex);
  return state_->refresh_tokens.size();
}

bool Google::knows_refresh_token(const std::string& refresh_token) const {
  std::lock_guard lock(state_->mutex);
  return state_->refresh_tokens.contains(refresh_token);
}

std::string Google::last_access_token() const {
  std::lock_guard lock(state_->mutex);
  return state_->last_access;
}

std::string Google::add_file(const std::string& name, const std::string& bytes, const std::string& created) {
  std::lock_guard lock(state_->mutex);
  File f{state_->fresh("file-"), name, created, bytes};
  // Listings keep insertion order and do not sort by the given creation time.
  state_->files.push_back(f);
  return f.id;
}

std::vector<File> Google::files() const {
  std::lock_guard lock(state_->mutex);
  return state_->files;
}

void Google::set_page_size(int size) {
  std::lock_guard lock(state_->mutex);
  // At least 1, because the listing uses this as the upper bound of a clamp that starts at 1.
  state_->page_size = std::max(1, size);
}

void Google::set_repeat_page_token(bool repeat) {
  std::lock_guard lock(state_->mutex);
  state_->repeat_page_token = repeat;
}

void Google::set_foreign_location(bool foreign) {
  std::lock_guard lock(state_->mutex);
  state_->foreign_location = foreign;
}

// The caller must hold the mutex. On false the 401 answer is already written, so the caller just
// returns.
bool authorized(Google::State& s, const httplib::Request& req, httplib::Response& res) {
  const std::string value = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  if (value.starts_with(prefix) && s.access_tokens.contains(value.substr(prefix.size()))) return true;
  res.status = 401;
  res.set_content(error_body(401, "authError"), "application/json");
  return false;
}

}  // namespace google::fake
