// The test-driven desktop app as a test's subject: started under the
// test's display and session bus with its own database and control
// socket, asked through the socket, and ended.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/testing/process.h"

namespace desktop_testing {

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The environment every start of the app gets in `folder`: the database
// folder/db/corvane.sqlite, the control socket, the leak suppressions.
Env app_env(const std::filesystem::path& folder);
std::filesystem::path database(const std::filesystem::path& folder);

// The driven program, the plain program (CORVANE_APP, CORVANE_APP_PLAIN).
std::string driven_program();
std::string plain_program();

class Driven {
 public:
  // Starts the driven app with `args` and `env` added to app_env(folder),
  // and connects to its control socket.
  explicit Driven(const std::filesystem::path& folder, const Env& env = {}, std::vector<std::string> args = {});
  ~Driven();
  Driven(const Driven&) = delete;
  Driven& operator=(const Driven&) = delete;

  bool connected() const { return fd_ >= 0; }
  // One request; its whole answer ({"ok": ...} or {"err": ...}), or
  // {"err": "..."} when the app did not answer.
  nlohmann::json ask(const nlohmann::json& request, std::chrono::seconds limit = std::chrono::seconds(30));
  // The value of `body` run as an async function in `window`'s page; each
  // text of `args` (an object) is a variable of that name in the body.
  nlohmann::json js(const std::string& body, const std::string& window = "main",
                    const nlohmann::json& args = nlohmann::json::object());
  nlohmann::json state();
  // Waits until `window`'s page finished loading; false at once when the
  // app hung up or ended, else once `limit` has passed.
  bool loaded(const std::string& window = "main", std::chrono::seconds limit = std::chrono::seconds(120));
  // Waits (at most `limit`) for the app to end; its outputs and status.
  testing_support::Finished finish();
  // Ends the app and answers what it wrote on standard error (for a
  // failure's message), after how it ended when it ended by itself.
  std::string end_and_tell();
  // True once the app has ended, by itself or killed.
  bool ended() const;
  pid_t pid() const { return child_.pid(); }
  void kill(int signal) const { child_.kill(signal); }

 private:
  testing_support::Child child_;
  int fd_ = -1;
  std::string buffer_;
  bool finished_ = false;
};

// Runs a second start of the plain program with `args` beside a running
// app in `folder`.
testing_support::Finished second_start(const std::filesystem::path& folder, std::vector<std::string> args,
                                       std::string input = "");

}  // namespace desktop_testing
