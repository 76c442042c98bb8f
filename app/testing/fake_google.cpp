/*
 * Starts a fake Google server as a child process, takes its port and certificate from its first
 * output lines, and can point this process's Google calls at it. Later steering lines and their
 * answers use the same pipe.
 */
#include "app/testing/fake_google.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "app/sync/google_access.h"
#include "google/seams.h"

namespace app::testing {

FakeGoogle::FakeGoogle(const std::string& program, const std::string& client_id) : client_(client_id) {
  pipe_ = std::make_unique<testing_support::Pipe>(std::vector<std::string>{program, "--client", client_id});
  std::string port;
  // Each line that is not the port joins the PEM text, up to and including the certificate's end
  // marker. If the output ends without a port, the constructor throws.
  while (auto line = pipe_->line()) {
    if (line->starts_with("port ")) port = line->substr(5);
    else pem_ += *line + "\n";
    if (line->starts_with("-----END CERTIFICATE-----")) break;
  }
  if (port.empty()) throw std::runtime_error("fake-google did not start");
  origin_ = "https://127.0.0.1:" + port;
  // Loopback addresses must never go through a proxy of the machine.
  setenv("no_proxy", "127.0.0.1", 1);
}

FakeGoogle::~FakeGoogle() {
  // Input is closed before the wait, so a child that reads until end of input can finish.
  pipe_->close_input();
  pipe_->wait();
}

std::filesystem::path FakeGoogle::pem_file(const std::filesystem::path& dir) const {
  auto path = dir / "fake-google.pem";
  std::ofstream(path, std::ios::binary) << pem_;
  return path;
}

std::string FakeGoogle::ask(const std::string& line) {
  pipe_->send(line);
  // An empty string means the child gave no further line.
  return pipe_->line().value_or("");
}

void FakeGoogle::aim_here() const {
  google::set_trusted_ca_for_testing(pem_);
  sync::set_google_endpoints(google::Endpoints::at(origin_));
  sync::set_google_client(sync::GoogleClient{client_, {}});
}

}  // namespace app::testing
