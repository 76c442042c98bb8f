/*
 * Builds a throwaway authority and a server certificate signed by it, all in memory through
 * OpenSSL. The constructor makes both keys, completes and self-signs the authority, then makes,
 * extends and signs the server's certificate, and writes the authority's PEM text last. Each step
 * after the keys runs only while the earlier ones succeeded. The authority's own key is freed at
 * the end, so nothing more can be signed with it.
 */
#include "google/fake/tls.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace google::fake {

namespace {

bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Values such as "hash" and "keyid:always" are worked out from the subject and issuer
  // certificates named here.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

X509* make_cert(EVP_PKEY* key, const char* common_name, long serial) {
  X509* cert = X509_new();
  if (cert == nullptr) return nullptr;
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  bool ok = X509_set_version(cert, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(cert), serial) == 1;
  ok = ok && X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr;
  ok = ok && X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 86400) != nullptr;
  ok = ok && X509_set_pubkey(cert, key) == 1;
  X509_NAME* name = X509_get_subject_name(cert);
  ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                        reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0) == 1;
  if (!ok) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return {};
  std::string pem;
  if (PEM_write_bio_X509(bio, cert) == 1) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The BIO owns the data, so it is copied out before BIO_free.
    if (size > 0) pem.assign(data, static_cast<std::size_t>(size));
  }
  BIO_free(bio);
  return pem;
}

}  // namespace

Credentials::Credentials() {
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  key = EVP_EC_gen("P-256");
  X509* ca = ca_key ? make_cert(ca_key, "Corvane loopback test authority", 1) : nullptr;
  bool ok = ca != nullptr && key != nullptr;
  ok = ok && X509_set_issuer_name(ca, X509_get_subject_name(ca)) == 1;
  ok = ok && add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  ok = ok && add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Has to be there before the server certificate's "keyid:always", which takes its value from
  // this extension.
  ok = ok && add_extension(ca, ca, NID_subject_key_identifier, "hash");
  ok = ok && X509_sign(ca, ca_key, EVP_sha256()) > 0;
  if (ok) cert = make_cert(key, "127.0.0.1", 2);
  ok = ok && cert != nullptr;
  ok = ok && X509_set_issuer_name(cert, X509_get_subject_name(ca)) == 1;
  ok = ok && add_extension(cert, ca, NID_basic_constraints, "critical,CA:FALSE");
  ok = ok && add_extension(cert, ca, NID_subject_alt_name, "IP:127.0.0.1");
  ok = ok && add_extension(cert, ca, NID_ext_key_usage, "serverAuth");
  ok = ok && add_extension(cert, ca, NID_authority_key_identifier, "keyid:always");
  // Signed after the last extension, since the signature covers them all.
  ok = ok && X509_sign(cert, ca_key, EVP_sha256()) > 0;
  // A failure after cert was made leaves cert set but ca_pem empty, and that is how ok() notices
  // it.
  if (ok) ca_pem = pem_of(ca);
  X509_free(ca);
  EVP_PKEY_free(ca_key);
}

Credentials::~Credentials() {
  X509_free(cert);
  EVP_PKEY_free(key);
}

}  // namespace google::fake
