// A certificate authority and a server certificate for 127.0.0.1, made
// fresh in memory each time the fake Google starts (EC P-256, valid for two
// days). Clients trust the authority's PEM text alone.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

namespace google::fake {

struct Credentials {
  Credentials();
  ~Credentials();
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;

  bool ok() const { return cert != nullptr && key != nullptr && !ca_pem.empty(); }

  X509* cert = nullptr;  // the server's, signed by the authority
  EVP_PKEY* key = nullptr;
  std::string ca_pem;  // the authority's certificate
};

}  // namespace google::fake
