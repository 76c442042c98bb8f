// The fake Google program (google/fake/main.cpp) run beside a test: started
// with the build's OAuth client registered, it tells its port and its
// certificate authority and takes steering lines ("email ADDRESS",
// "expire", "withdraw", "grants", "count METHOD PATH").
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/testing/pipe.h"

namespace app::testing {

class FakeGoogle {
 public:
  // The OAuth client the tests register with the fake and sign in as.
  static constexpr const char* kClient = "corvane-test.apps.googleusercontent.com";

  FakeGoogle(const std::string& program, const std::string& client_id);
  ~FakeGoogle();

  const std::string& origin() const { return origin_; }  // "https://127.0.0.1:<port>"
  const std::string& pem() const { return pem_; }
  // Writes the authority to a file (for a host program's --google-ca).
  std::filesystem::path pem_file(const std::filesystem::path& dir) const;
  // Sends one steering line; its answer.
  std::string ask(const std::string& line);
  // Points this process's Google calls at the fake, signing in as its
  // client.
  void aim_here() const;

 private:
  std::unique_ptr<testing_support::Pipe> pipe_;
  std::string origin_;
  std::string pem_;
  std::string client_;
};

}  // namespace app::testing
