// The fake's OAuth 2.0 endpoints (authorization with PKCE S256, token,
// revocation) and OpenID Connect userinfo.
#include <sodium.h>

#include <nlohmann/json.hpp>

#include <cstring>

#include "google/fake/state.h"

namespace google::fake {

namespace {

std::string base64url(std::string_view bytes) {
  // The length sodium gives includes a closing zero byte, which strlen cuts off again: 32 bytes
  // need 44 and leave 43 characters.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// The S256 form of PKCE: the client sends this value when it asks for a code and the verifier
// itself when it redeems the code, so equal results show that both came from the same client.
std::string challenge_of(const std::string& verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// A member of a form body (the token and revocation endpoints take forms).
std::string form_value(const httplib::Request& req, const char* key) {
  // Parsed from the body alone, so values in the address do not count. A missing member reads as
  // empty, the same as one sent empty.
  httplib::Params pairs;
  httplib::detail::parse_query_text(req.body, pairs);
  auto it = pairs.find(key);
  return it == pairs.end() ? std::string() : it->second;
}

void json_answer(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void oauth_error(httplib::Response& res, int status, const std::string& code) {
  json_answer(res, status, {{"error", code}, {"error_description", "fake " + code}});
}

// "<redirect>?code=...&state=..." with the values encoded.
std::string back_to(const std::string& redirect, const httplib::Params& pairs) {
  return redirect + "?" + httplib::detail::params_to_query_str(pairs);
}

// Step one of the sign-in: keeps client, redirect and challenge under a new code, which token()
// compares later. It changes nothing when the request is malformed or consent is refused.
void authorize(Google::State& s, const httplib::Request& req, httplib::Response& res) {
  const std::string client = req.get_param_value("client_id");
  const std::string redirect = req.get_param_value("redirect_uri");
  // These failures get a page instead of a redirect, because an unknown client or a wrong address
  // leaves nowhere proper to send the browser. 43 is the length of a SHA-256 digest in base64url
  // without padding.
  if (!s.clients.contains(client) || !redirect.starts_with("http://127.0.0.1:") ||
      req.get_param_value("response_type") != "code" || req.get_param_value("code_challenge_method") != "S256" ||
      req.get_param_value("code_challenge").size() != 43) {
    res.status = 400;
    res.set_content("<p>The request was not right.</p>", "text/html");
    return;
  }
  httplib::Params back;
  if (s.refuse_consent) {
    back.emplace("error", "access_denied");
  } else {
    const std::string code = s.fresh("4/0fake-code-");
    s.codes[code] = Google::State::Code{client, redirect, req.get_param_value("code_challenge")};
    back.emplace("code", code);
    back.emplace("scope", s.scope);
  }
  // Goes back on refusal as well as on success, so the client can match either answer to the
  // sign-in it started.
  back.emplace("state", req.get_param_value("state"));
  res.status = 302;
  res.set_header("Location", back_to(redirect, back));
}

bool client_ok(Google::State& s, const httplib::Request& req) {
  // Only clients registered with add_client pass, even those without a secret.
  auto it = s.clients.find(form_value(req, "client_id"));
  if (it == s.clients.end()) return false;
  return it->second.empty() || it->second == form_value(req, "client_secret");
}

// A new access token for a refresh token, with its answer's members.
nlohmann::json new_access(Google::State& s, const std::string& refresh) {
  const std::string access = s.fresh("ya29.fake-");
  // Each access token remembers its refresh token, which is how revoke finds the ones to drop with
  // it.
  s.access_tokens[access] = refresh;
  s.last_access = access;
  nlohmann::json out = {{"access_token", access}, {"scope", s.scope}, {"token_type", "Bearer"}};
  // The lifetime is only announced. The fake runs no clock: a token works until it is expired by
  // the test, withdrawn or revoked.
  if (s.lifetime) out["expires_in"] = *s.lifetime;
  return out;
}

// An ID token as Google's token endpoint returns it, left unsigned.
std::string id_token(Google::State& s, const std::string& client) {
  const nlohmann::json header = {{"alg", "none"}, {"typ", "JWT"}};
  const nlohmann::json payload = {{"iss", "https://accounts.google.com"}, {"aud", client}, {"sub", "1000"},
                                  {"email", s.email}, {"email_verified", true}};
  // The last dot stays although no signature follows, since a token in this form has three parts.
  return base64url(header.dump()) + "." + base64url(payload.dump()) + ".";
}

// Step two and every later renewal. The client is checked before the grant type, so a wrong client
// gets 401 whatever it asks for.
void token(Google::State& s, const httplib::Request& req, httplib::Response& res) {
  if (!client_ok(s, req)) return oauth_error(res, 401, "invalid_client");
  const std::string grant = form_value(req, "grant_type");
  if (grant == "authorization_code") {
    auto it = s.codes.find(form_value(req, "code"));
    if (it == s.codes.end()) return oauth_error(res, 400, "invalid_grant");
    // Copied because the erase destroys the entry while its values are still needed.
    const Google::State::Code code = it->second;
    s.codes.erase(it);  // a code is good once
    // The code is already gone here, so a wrong redirect or verifier uses it up and the sign-in
    // must start over. All three mismatches give the same error as an unknown code.
    if (code.client_id != form_value(req, "client_id") || code.redirect != form_value(req, "redirect_uri") ||
        code.challenge != challenge_of(form_value(req, "code_verifier")))
      return oauth_error(res, 400, "invalid_grant");
    const std::string refresh = s.fresh("1//fake-refresh-");
    // Stored with its client id, which renewal passes on to a rotated token.
    s.refresh_tokens[refresh] = code.client_id;
    nlohmann::json out = new_access(s, refresh);
    out["refresh_token"] = refresh;
    out["id_token"] = id_token(s, code.client_id);
    return json_answer(res, 200, out);
  }
  if (grant == "refresh_token") {
    const std::string refresh = form_value(req, "refresh_token");
    if (!s.refresh_tokens.contains(refresh)) return oauth_error(res, 400, "invalid_grant");
    std::string kept = refresh;
    // Three cases: without a mode the answer has no refresh_token; with an empty mode the old
    // token stays valid and the member is sent empty; with other text a new token replaces the old
    // one, which fails from then on. The text itself is never sent.
    if (s.rotate) {
      kept = s.rotate->empty() ? refresh : s.fresh("1//fake-refresh-");
      if (kept != refresh) {
        s.refresh_tokens[kept] = s.refresh_tokens[refresh];
        s.refresh_tokens.erase(refresh);
      }
    }
    // Tied to the token that is valid after rotation, so revoking that one also ends this access
    // token.
    nlohmann::json out = new_access(s, kept);
    if (s.rotate) out["refresh_token"] = s.rotate->empty() ? std::string() : kept;
    return json_answer(res, 200, out);
  }
  oauth_error(res, 400, "unsupported_grant_type");
}

// A refresh token takes its access tokens with it; an access token goes alone and its refresh
// token can still renew. Revoking the same token twice gives 400 the second time.
void revoke(Google::State& s, const httplib::Request& req, httplib::Response& res) {
  const std::string token = form_value(req, "token");
  if (s.refresh_tokens.erase(token) > 0) {
    std::erase_if(s.access_tokens, [&](const auto& entry) { return entry.second == token; });
    return json_answer(res, 200, nlohmann::json::object());
  }
  if (s.access_tokens.erase(token) > 0) return json_answer(res, 200, nlohmann::json::object());
  oauth_error(res, 400, "invalid_token");
}

// Gives the same subject and email as the ID token, so a client may compare the two.
void userinfo(Google::State& s, const httplib::Request& req, httplib::Response& res) {
  if (!authorized(s, req, res)) return;
  json_answer(res, 200, {{"sub", "1000"}, {"email", s.email}, {"email_verified", true}});
}

}  // namespace

// Called with the mutex held, for paths outside /drive/ and /upload/. Method and path must match
// exactly; the rest is a 404 without a body.
void serve_oauth(Google::State& s, const httplib::Request& req, httplib::Response& res) {
  if (req.method == "GET" && req.path == "/o/oauth2/v2/auth") return authorize(s, req, res);
  if (req.method == "POST" && req.path == "/token") return token(s, req, res);
  if (req.method == "POST" && req.path == "/revoke") return revoke(s, req, res);
  if (req.method == "GET" && req.path == "/v1/userinfo") return userinfo(s, req, res);
  res.status = 404;
}

}  // namespace google::fake
