/*
 * Starts the desktop app as a child process and talks to it over a Unix socket, one line of JSON
 * for each request and answer. The constructor launches the child and polls until the socket
 * accepts; js, state and loaded then all go through ask, which shares fd_ and buffer_ between
 * calls. An fd_ of -1 means there is no connection, and ask then fails at once. finish or the
 * destructor collects the child, with finished_ keeping the destructor from doing it again.
 */
#include "app/desktop/testing/driven.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace desktop_testing {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

int connect_to(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The struct starts zeroed and the copy stops one byte short, so the path stays null-terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

testing_support::Command command(const fs::path& folder, std::string program, std::vector<std::string> args,
                                 const Env& env) {
  testing_support::Command c;
  c.argv.push_back(std::move(program));
  for (auto& a : args) c.argv.push_back(std::move(a));
  c.env = app_env(folder);
  // The caller's entries follow the defaults, so a name given in both, such as CORVANE_LANG, is in
  // the list twice with the caller's last.
  for (const auto& e : env) c.env.push_back(e);
  return c;
}

}  // namespace

fs::path database(const fs::path& folder) { return folder / "db" / "corvane.sqlite"; }

Env app_env(const fs::path& folder) {
  const std::string source = env_or("CORVANE_SOURCE_DIR", ".");
  return {
      {"CORVANE_DB", database(folder).string()},
      {"CORVANE_CONTROL", (folder / "control.sock").string()},
      {"LSAN_OPTIONS", "suppressions=" + source + "/app/desktop/testing/lsan.supp:print_suppressions=0"},
      {"MESA_SHADER_CACHE_DISABLE", "true"},
      {"CORVANE_LANG", "en"},
  };
}

std::string driven_program() { return env_or("CORVANE_APP", "corvane-app-driven"); }
std::string plain_program() { return env_or("CORVANE_APP_PLAIN", "corvane-app"); }

Driven::Driven(const fs::path& folder, const Env& env, std::vector<std::string> args)
    : child_(command(folder, driven_program(), std::move(args), env)) {
  const fs::path socket = folder / "control.sock";
  // Fine steps: the start benchmark times the app up to its first page.
  // An app that ended (its page process could not start, say) opens no
  // socket any more: the wait ends with it.
  for (int i = 0; i < 6000 && fd_ < 0 && !ended(); ++i) {
    // The file can exist before anything listens on it; connect_to then gives -1 and the next
    // round tries again. 6000 rounds of 10 ms make at least a minute, after which the object
    // exists unconnected rather than throwing.
    if (fs::exists(socket)) fd_ = connect_to(socket);
    if (fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Driven::~Driven() {
  if (fd_ >= 0) ::close(fd_);
  if (!finished_) {
    child_.kill(SIGKILL);
    child_.finish();
  }
}

json Driven::ask(const json& request, std::chrono::seconds limit) {
  if (fd_ < 0) return json{{"err", "not connected"}};
  // dump() without an indent escapes line breaks inside strings, so the only newline sent is the
  // one that ends the request.
  const std::string line = request.dump() + "\n";
  if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) return json{{"err", "send failed"}};
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Looks in the buffer before polling, because one read may bring part of a line or more than
    // one; what follows the newline stays for the next call.
    const auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string answer = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      // With exceptions off, a malformed answer comes back as a discarded value instead of
      // throwing.
      return json::parse(answer, nullptr, false);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return json{{"err", "no answer in time"}};
    pollfd p{fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the deadline decides.
    if (::poll(&p, 1, int(left.count())) <= 0) continue;
    char buf[65536];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) {
      // It answers nothing more: every later request fails at once.
      ::close(fd_);
      fd_ = -1;
      return json{{"err", "the app hung up"}};
    }
    buffer_.append(buf, std::size_t(n));
  }
}

json Driven::js(const std::string& body, const std::string& window, const json& args) {
  json request{{"op", "js"}, {"window", window}, {"body", body}};
  if (!args.empty()) request["args"] = args;
  return ask(request);
}

json Driven::state() {
  json answer = ask(json{{"op", "state"}});
  return answer.contains("ok") ? answer["ok"] : json();
}

bool Driven::ended() const { return child_.ended(); }

bool Driven::loaded(const std::string& window, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    // An app that hung up or ended loads nothing any more.
    if (!connected() || ended()) return false;
    json s = state();
    // state() gives null when the answer has no "ok", so the type is checked before indexing.
    if (s.is_object() && s["windows"].contains(window) && s["windows"][window]["loaded"] == true) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

testing_support::Finished Driven::finish() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  finished_ = true;
  return child_.finish();
}

std::string Driven::end_and_tell() {
  if (finished_) return "";
  // Read before the kill, after which the app would count as ended either way.
  const bool gone = ended();
  child_.kill(SIGKILL);
  const testing_support::Finished done = finish();
  if (!gone) return done.err;
  // A signalled child's status is 128 plus the signal: 139 is told as signal 11.
  const std::string how = done.signalled ? "by signal " + std::to_string(done.status - 128)
                                         : "with status " + std::to_string(done.status);
  return "the app had already ended, " + how + "; its standard error:\n" + done.err;
}

testing_support::Finished second_start(const fs::path& folder, std::vector<std::string> args, std::string input) {
  testing_support::Command c = command(folder, plain_program(), std::move(args), {});
  c.input = std::move(input);
  return testing_support::run(c);
}

}  // namespace desktop_testing
