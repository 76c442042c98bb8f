// Google's addresses: the OAuth 2.0 authorization, token and revocation
// endpoints, OpenID Connect userinfo, and Drive v3's files and upload
// addresses. Each host is a build setting; the paths are fixed. Tests point
// every field at one loopback origin with `Endpoints::at`.
#pragma once

#include <string>
#include <string_view>

namespace google {

struct Endpoints {
  std::string authorization;
  std::string token;
  std::string revoke;
  std::string userinfo;
  std::string files;
  std::string upload;

  // Google's real addresses.
  static Endpoints google();
  // Every endpoint on one origin ("https://host:port"), with Google's paths.
  static Endpoints at(std::string_view origin);
};

// Google's Drive app-data scope, the one scope the sign-in must be granted.
std::string_view drive_scope();
// The suffix of Google's installed-app client ids: a dot and Google's
// client-id domain, 27 characters.
std::string_view client_id_suffix();

}  // namespace google
