// fake-google: the loopback fake Google as a program, for trying the app or
// another process against it. Prints "port <n>" and then the certificate
// authority's PEM text to standard output, and serves until its standard
// input ends.
//   fake-google [--client ID[:SECRET]] [--email ADDRESS] [--refresh TOKEN]
#include <iostream>
#include <string>

#include "google/fake/google.h"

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
  }
  return 0;
}
