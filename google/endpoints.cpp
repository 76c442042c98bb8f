/*
 * Builds Google's six addresses by joining an origin to fixed paths. The real set takes its hosts
 * from build macros and the test set puts one origin in front of the same paths, so both differ in
 * nothing but the host. A missing macro stops the build here.
 */
#include "google/endpoints.h"

#if !defined(CORVANE_GOOGLE_ACCOUNTS) || !defined(CORVANE_GOOGLE_OAUTH) || !defined(CORVANE_GOOGLE_OPENID) || \
    !defined(CORVANE_GOOGLE_API)
#error "Google's hosts must be defined by the build"
#endif
#if !defined(CORVANE_GOOGLE_DRIVE_SCOPE) || !defined(CORVANE_GOOGLE_CLIENT_SUFFIX)
#error "Google's Drive scope and client-id suffix must be defined by the build"
#endif

namespace google {

namespace {

constexpr std::string_view kAuthorization = "/o/oauth2/v2/auth";
constexpr std::string_view kToken = "/token";
constexpr std::string_view kRevoke = "/revoke";
constexpr std::string_view kUserinfo = "/v1/userinfo";
constexpr std::string_view kFiles = "/drive/v3/files";
constexpr std::string_view kUpload = "/upload/drive/v3/files";

// Plain joining: the paths begin with a slash, so an origin must not end with one.
std::string join(std::string_view origin, std::string_view path) { return std::string(origin) + std::string(path); }

}  // namespace

// The fields are filled by position and are all strings. A swapped pair would still compile, so
// the order must follow the struct, here and in at().
Endpoints Endpoints::google() {
  return Endpoints{join(CORVANE_GOOGLE_ACCOUNTS, kAuthorization), join(CORVANE_GOOGLE_OAUTH, kToken),
                   join(CORVANE_GOOGLE_OAUTH, kRevoke),           join(CORVANE_GOOGLE_OPENID, kUserinfo),
                   join(CORVANE_GOOGLE_API, kFiles),              join(CORVANE_GOOGLE_API, kUpload)};
}

Endpoints Endpoints::at(std::string_view origin) {
  return Endpoints{join(origin, kAuthorization), join(origin, kToken), join(origin, kRevoke),
                   join(origin, kUserinfo),      join(origin, kFiles), join(origin, kUpload)};
}

std::string_view drive_scope() { return CORVANE_GOOGLE_DRIVE_SCOPE; }
std::string_view client_id_suffix() { return CORVANE_GOOGLE_CLIENT_SUFFIX; }

}  // namespace google
