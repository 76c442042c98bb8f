// fake-google: the loopback fake Google as a program, for trying the app or
// another process against it. Prints "port <n>" and then the certificate
// authority's PEM text to standard output, and serves until its standard
// input ends.
//   fake-google [--client ID[:SECRET]] [--email ADDRESS] [--refresh TOKEN]
// While it serves, lines on standard input steer it; each is answered with
// one line ("ok", or a number):
//   email ADDRESS      the account later sign-ins belong to
//   expire             every access token issued so far stops working
//   lifetime SECONDS   the lifetime of new access tokens
//   withdraw           every grant is withdrawn (answers how many there were)
//   grants             how many grants are valid
//   count METHOD PATH  how many requests of the method began with the path
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "google/fake/google.h"

namespace {

std::string steer(google::fake::Google& fake, const std::string& line) {
  std::istringstream words(line);
  std::string verb, a, b;
  words >> verb >> a >> b;
  if (verb == "email") fake.set_email(a);
  else if (verb == "expire") fake.expire_access_tokens();
  else if (verb == "lifetime") fake.set_token_lifetime(std::strtoll(a.c_str(), nullptr, 10));
  else if (verb == "withdraw") return std::to_string(fake.withdraw_all());
  else if (verb == "grants") return std::to_string(fake.grants());
  else if (verb == "count") return std::to_string(fake.count(a, b));
  else return "unknown";
  return "ok";
}

}  // namespace

int main(int argc, char** argv) {
  google::fake::Google fake;
  if (!fake.running()) {
    std::cerr << "fake-google: could not start the server\n";
    return 1;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--client") {
      const auto colon = value.find(':');
      fake.add_client(value.substr(0, colon), colon == std::string::npos ? "" : value.substr(colon + 1));
    } else if (flag == "--email") {
      fake.set_email(value);
    } else if (flag == "--refresh") {
      std::cout << "access " << fake.grant(value) << "\n";
    } else {
      std::cerr << "fake-google: unknown option " << flag << "\n";
      return 2;
    }
  }
  std::cout << "port " << fake.port() << "\n" << fake.ca_pem() << std::flush;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    std::cout << steer(fake, line) << std::endl;
  }
  return 0;
}
