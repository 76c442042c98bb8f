// Google's answers from untrusted bytes. The first byte picks the reader:
// reason codes and refusals, the token record, the code exchange's answer
// with its ID token, the renewal and userinfo answers, retry-after,
// location, query decoding, and Drive's file list with the carrier's name
// rules. Judged by: no crash, and every error is
// one of the library's sentences (refusals with a status and a plain code).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>

#include "google/answers.h"
#include "google/form.h"
#include "google/http.h"
#include "google/listing.h"
#include "google/refusal.h"
#include "google/token.h"

namespace {

void check_sentence(const std::string& s) {
  static const std::set<std::string> fixed = {
      "Google sign-in is no longer valid. Sign in again.",
      "The Drive API is not switched on for this Google Cloud project.",
      "Google asks to slow down. Try again later.",
      "Google Drive is full.",
      "Google Drive access was not granted. Sign in again.",
      "Google gave no access. Sign in again.",
      "Google did not tell the address of the account.",
      "Google did not give long-lived access. Sign in again.",
      "Google Drive access was not granted. Tick the box for it when signing in.",
  };
  static const std::regex refused(R"(Google (is having trouble \(\d{1,5}\)\. Try again later|refused the request \(\d{1,5}(, [A-Za-z0-9_]{1,48})?\))\.)");
  if (fixed.contains(s) || std::regex_match(s, refused)) return;
  std::abort();
}

google::Answer answer_of(std::uint16_t status, std::span<const std::uint8_t> body) {
  google::Answer a;
  a.status = status;
  a.body = google::Secret(body);
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t pick = data[0] % 9;
  const auto status = static_cast<std::uint16_t>(data[1] << 8 | data[2]);
  const std::span<const std::uint8_t> rest(data + 3, size - 3);
  const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  switch (pick) {
    case 0: {
      const std::string code = google::reason(rest);
      if (code.size() > 48) std::abort();
      check_sentence(google::refusal(answer_of(status, rest)).text());
      google::Verdict v = google::classify(answer_of(status, rest));
      if (auto* r = std::get_if<google::Retry>(&v)) check_sentence(r->error.text());
      break;
    }
    case 1: {
      store::Result<google::Token> t = google::Token::parse(text);
      if (!t) {
        check_sentence(t.error().text());
        break;
      }
      const google::Secret again = t->to_json();
      store::Result<google::Token> back = google::Token::parse(again.text());
      if (!back || !(back->to_json() == again)) std::abort();
      break;
    }
    case 2: {
      store::Result<google::Secret> record = google::record_from_exchange(
          rest, "client-1", "https://www.googleapis.com/auth/drive.appdata", static_cast<std::int64_t>(status) << 48);
      if (!record)
        check_sentence(record.error().text());
      else if (!google::Token::parse(record->text()))
        std::abort();
      (void)google::id_token_email(text, "client-1");
      break;
    }
    case 3: {
      store::Result<google::Renewal> r = google::read_renewal(rest);
      if (!r)
        check_sentence(r.error().text());
      else if (r->access_token.empty())
        std::abort();
      break;
    }
    case 4: {
      store::Result<std::string> email = google::read_userinfo(rest);
      if (!email)
        check_sentence(email.error().text());
      else if (email->empty() || email->size() > 4 * 320)
        std::abort();
      break;
    }
    case 5: {
      std::optional<std::uint64_t> n = google::parse_retry_after(text);
      if (n && text.find_first_of("0123456789") == std::string_view::npos) std::abort();
      break;
    }
    case 6: {
      std::optional<std::string> where = google::parse_location(text);
      if (where && where->find_first_of(" \r\n\t") != std::string::npos) std::abort();
      break;
    }
    case 8: {
      // Only an object with a "files" array is a page; every entry of it
      // is kept, and a next token is never empty.
      store::Result<google::Page> page = google::read_page(rest);
      if (!page) {
        if (page.error().text() != google::kUnreadableList) std::abort();
      } else if (page->next && page->next->empty()) {
        std::abort();
      }
      if (google::valid_name(text) &&
          (text.size() > 200 || text.find("..") != std::string_view::npos || text.find(' ') != std::string_view::npos ||
           text.front() == '.' || text.front() == '/' || text.back() == '/'))
        std::abort();
      break;
    }
    case 7: {
      std::optional<google::Secret> decoded = google::decode(text);
      (void)google::query_value(text, "state");
      // What decodes survives a trip through encode.
      if (decoded) {
        std::optional<google::Secret> back = google::decode(google::encode(decoded->text()));
        if (!back || !(*back == *decoded)) std::abort();
      }
      break;
    }
  }
  return 0;
}
