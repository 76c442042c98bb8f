/*
 * Makes one HTTPS try at a time on a reused libcurl handle. The Client constructor sets the
 * options that hold for the handle's whole life; send checks the request, sets the options that
 * differ between tries, performs the transfer and turns the outcome into an Answer or a Failure.
 * During the transfer libcurl calls on_header and on_body, which share one Transfer on send's
 * stack: it gathers the answer and the flags transport_failure reads afterwards. libcurl holds
 * plain pointers to the header list, the request body and that Transfer, so they must stay alive
 * until curl_easy_perform returns.
 */
#include "google/http.h"

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <utility>

#include "core/base/l10n.h"
#include "google/seams.h"

#ifndef CORVANE_SYNC_SALT
#error "CORVANE_SYNC_SALT must be defined by the build"
#endif

namespace google {

namespace {

// libcurl's global set-up is not safe once threads run; a static
// initialiser runs it before main, so before any thread of ours exists.
const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

// Google's user agent is the sync key derivation's salt: one build setting
// names this build of Corvane both ways.
constexpr const char* kUserAgent = CORVANE_SYNC_SALT;

// The result is at least 1, because libcurl reads a time-out of 0 as "use the default" or "no
// limit". 900 microseconds round down to 0 and so become 1.
long millis(std::chrono::nanoseconds d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms <= 0 ? 1 : static_cast<long>(std::min<long long>(ms, std::numeric_limits<long>::max()));
}

bool is_token_char(unsigned char c) {
  // strchr also matches the terminating NUL of its string, so a zero byte has to be ruled out
  // first.
  return std::isalnum(c) || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// tolower is undefined for negative values other than EOF, hence the cast for bytes of 0x80 and
// up.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool valid_method(std::string_view m) {
  if (m.empty() || m.size() > 16) return false;
  return std::all_of(m.begin(), m.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool valid_header(const Header& h) {
  if (h.name.empty() || !std::all_of(h.name.begin(), h.name.end(), [](char c) { return is_token_char(c); }))
    return false;
  for (char c : h.value.text()) {
    const auto u = static_cast<unsigned char>(c);
    // A CR or LF in a value would end the header line early and start another. Tab and bytes from
    // 0x80 up pass.
    if ((u < 0x20 && u != '\t') || u == 0x7F) return false;
  }
  return true;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// An https address with a host this build may reach.
bool valid_url(std::string_view url) {
  // c_str() below would end at an embedded NUL, and libcurl would then judge a shorter address
  // than the one given.
  if (url.find('\0') != std::string_view::npos) return false;
  CURLU* u = curl_url();
  if (u == nullptr) return false;
  const std::string text(url);
  // With no flags libcurl does not guess a scheme, so "example.com/x" fails here.
  bool ok = curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
  char* scheme = nullptr;
  char* host = nullptr;
  ok = ok && curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && std::strcmp(scheme, "https") == 0;
  ok = ok && curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host_allowed(host);
  // Both pointers start as null and curl_free accepts null, so this one clean-up serves every
  // outcome above.
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(u);
  return ok;
}

// Header lines as libcurl wants them; each line's bytes are wiped before
// the list goes back (an Authorization line holds a token).
class HeaderList {
 public:
  ~HeaderList() {
    // curl_slist_free_all frees the strings without clearing them, so the wipe has to come first.
    for (curl_slist* node = list_; node != nullptr; node = node->next) sodium_memzero(node->data, std::strlen(node->data));
    curl_slist_free_all(list_);
  }
  bool add(std::string_view name, std::string_view value) {
    Secret line;
    // Three extra bytes hold ": " and the final NUL: name "A" and value "b" need 5. Reserving them
    // keeps the value from being moved between buffers while the line is built.
    line.reserve(name.size() + value.size() + 3);
    line.append(name);
    // "Name:" alone would remove a header libcurl adds; "Name;" sends it empty.
    line.append(value.empty() ? std::string_view(";") : std::string_view(": "));
    line.append(value);
    line.push_back(0);
    // curl_slist_append copies the line. On failure it returns null and leaves the old list
    // intact, so list_ changes only on success and the destructor still frees what was there.
    curl_slist* grown = curl_slist_append(list_, reinterpret_cast<const char*>(line.data()));
    if (grown == nullptr) return false;
    list_ = grown;
    return true;
  }
  // A libcurl header of its own left out ("Name:" with nothing after it).
  bool drop(const char* line) {
    curl_slist* grown = curl_slist_append(list_, line);
    if (grown == nullptr) return false;
    list_ = grown;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

struct Transfer {
  CURL* curl;
  std::size_t limit;
  Answer answer;
  bool sized = false;
  bool too_large = false;
  bool headers_done = false;
};

// Called by libcurl with one whole header line at a time, not NUL-terminated. Returning anything
// but the full byte count would abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  const std::string_view line(data, total);
  if (line.starts_with("HTTP/")) {
    // A new status line (after an interim 1xx answer): only the last
    // answer's headers count.
    t->answer.location.reset();
    t->answer.retry_after.reset();
    t->headers_done = false;
    return total;
  }
  // The blank line ends a header block. After an interim answer the flag is set too, but the next
  // status line clears it.
  if (trim(line).empty()) {
    t->headers_done = true;
    return total;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return total;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim(line.substr(colon + 1));
  // When a header is repeated the last one counts, even if it does not parse: it then clears the
  // earlier value.
  if (same_name(name, "location")) t->answer.location = parse_location(value);
  if (same_name(name, "retry-after")) t->answer.retry_after = parse_retry_after(value);
  return total;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  Secret& body = t->answer.body;
  if (!t->sized) {
    // One block of the announced size, so a large answer is not moved (and
    // wiped) again and again while it arrives.
    t->sized = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
        static_cast<std::uint64_t>(length) <= t->limit)
      body.reserve(static_cast<std::size_t>(length));
  }
  const std::size_t most = t->limit == std::numeric_limits<std::size_t>::max() ? t->limit : t->limit + 1;
  // Earlier calls left at most limit bytes in the body, so the subtraction cannot wrap. With limit
  // 10, 8 bytes held and 5 arriving, most is 11 and take is 3; the body reaches 11 and the
  // transfer stops.
  const std::size_t take = std::min(total, most - body.size());
  body.append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), take));
  if (body.size() > t->limit) {
    t->too_large = true;
    return 0;  // stops the transfer: nothing past limit + 1 is read
  }
  return total;
}

// The handle keeps its options between tries: each try sets both bounds.
bool set_pace(CURL* curl, const Client& client, Pace pace) {
  const bool bulk = pace == Pace::Bulk;
  // Zero turns a bound off in libcurl. A bulk try has no total time limit but fails when it stays
  // below slow_rate bytes a second for slow_seconds; a call is bounded the other way round.
  bool ok = curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, bulk ? 0L : client.call_ms()) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, bulk ? client.slow_rate() : 0L) == CURLE_OK;
  return ok && curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, bulk ? client.slow_seconds() : 0L) == CURLE_OK;
}

Failure fail_with(Failure::Kind kind, std::string_view sentence) { return Failure{kind, l10n::fill(sentence)}; }

Failure transport_failure(CURLcode code, const Transfer& t) {
  using K = Failure::Kind;
  // Comes first because on_body's refusal reaches us as a write error with the headers already in,
  // which would otherwise be reported as CutOff.
  if (t.too_large) return fail_with(K::TooLarge, kTooLarge);
  if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) return fail_with(K::Unformed, kBadRequest);
  // Once the answer's headers are in, any failure is a body cut short.
  if (t.headers_done || code == CURLE_PARTIAL_FILE) return fail_with(K::CutOff, kCutOff);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return fail_with(K::Transport, kCannotReach);
    case CURLE_OPERATION_TIMEDOUT:
      return fail_with(K::Transport, kTimedOut);
    default:
      return fail_with(K::Transport, kConnectionFailed);
  }
}

bool set_method(CURL* curl, std::string_view method, std::span<const std::uint8_t> body, const std::string& verb) {
  const bool sends_body = !body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  // Undoes the NOBODY an earlier HEAD may have left on the handle.
  bool ok = curl_easy_setopt(curl, CURLOPT_NOBODY, 0L) == CURLE_OK;
  if (method == "HEAD" && body.empty()) {
    ok = ok && curl_easy_setopt(curl, CURLOPT_NOBODY, 1L) == CURLE_OK;
    return ok && curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr) == CURLE_OK;
  }
  if (sends_body) {
    static const char nothing[] = "";
    // An empty body still needs a non-null pointer: with null, libcurl would ask its read callback
    // for the data.
    const void* data = body.empty() ? static_cast<const void*>(nothing) : static_cast<const void*>(body.data());
    // The explicit size is needed because the body is raw bytes without a terminator; libcurl
    // would otherwise measure it with strlen. libcurl does not copy the body.
    ok = ok && curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_POSTFIELDS, data) == CURLE_OK;
  } else {
    ok = ok && curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  }
  // POST and GET are what libcurl sends by itself in these two modes. Other verbs replace just the
  // word: PUT goes out through the POST path, and a DELETE without a body through the GET path.
  // Null clears a verb kept from the previous try.
  const bool plain = (sends_body && method == "POST") || (!sends_body && method == "GET");
  return ok && curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, plain ? nullptr : verb.c_str()) == CURLE_OK;
}

}  // namespace

Header header(std::string name, std::string_view value) { return Header{std::move(name), Secret::of_text(value)}; }

Client::Client(const Policy& policy, std::string_view trusted_ca)
    : call_ms_(millis(policy.call_timeout)),
      slow_rate_(static_cast<long>(std::min<std::size_t>(policy.slow_rate, std::numeric_limits<long>::max()))),
      slow_seconds_(static_cast<long>(std::max<std::int64_t>(1, policy.slow_time.count()))) {
  CURL* curl = curl_ready ? curl_easy_init() : nullptr;
  if (curl == nullptr) return;
  // Keeps libcurl from using signals for its time-outs, which is unsuitable in a program with
  // threads.
  bool ok = curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  // A redirect comes back to the caller as an ordinary answer with its location, so a new address
  // has to pass through send's checks again.
  ok = ok && curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, millis(policy.connect_timeout)) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, millis(policy.call_timeout)) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent) == CURLE_OK;
  const std::string_view ca = trusted_ca.empty() ? std::string_view(trusted_ca_for_testing()) : trusted_ca;
  if (!ca.empty()) {
    // The test's authority alone: no system bundle, no system folder.
    curl_blob blob{const_cast<char*>(ca.data()), ca.size(), CURL_BLOB_COPY};
    ok = ok && curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr) == CURLE_OK;
  }
  // A handle that took only some of its options is not kept. handle_ stays null, and send reports
  // that as a transport failure.
  if (!ok) {
    curl_easy_cleanup(curl);
    return;
  }
  handle_ = curl;
}

Client::~Client() {
  if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

Client::Client(Client&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      call_ms_(other.call_ms_),
      slow_rate_(other.slow_rate_),
      slow_seconds_(other.slow_seconds_) {}

Client& Client::operator=(Client&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
    call_ms_ = other.call_ms_;
    slow_rate_ = other.slow_rate_;
    slow_seconds_ = other.slow_seconds_;
  }
  return *this;
}

Sent send(Client& client, std::string_view method, std::string_view url, const Headers& headers,
          std::span<const std::uint8_t> body, std::size_t limit, Pace pace) {
  using K = Failure::Kind;
  // Checked before the handle is looked at, so a malformed request is Unformed even on a client
  // without a handle.
  if (!valid_method(method) || !valid_url(url) ||
      !std::all_of(headers.begin(), headers.end(), [](const Header& h) { return valid_header(h); }))
    return fail_with(K::Unformed, kBadRequest);
  auto* curl = static_cast<CURL*>(client.handle());
  if (curl == nullptr) return fail_with(K::Transport, kConnectionFailed);

  HeaderList list;
  bool typed = false;
  for (const Header& h : headers) {
    if (!list.add(h.name, h.value.text())) return fail_with(K::Transport, kConnectionFailed);
    // Remembers whether the caller gave a content type of its own, since in that case libcurl's
    // must not be dropped below.
    typed = typed || same_name(h.name, "content-type");
  }
  // libcurl would add a form content type to any body and ask large
  // bodies to wait for "100 Continue"; neither is the caller's request.
  if (!list.drop("Expect:") || (!typed && !list.drop("Content-Type:")))
    return fail_with(K::Transport, kConnectionFailed);

  // The views need not end in NUL, so libcurl gets terminated copies.
  const std::string address(url);
  const std::string verb(method);
  Transfer t{curl, limit, {}};
  bool ok = curl_easy_setopt(curl, CURLOPT_URL, address.c_str()) == CURLE_OK;
  ok = ok && set_method(curl, method, body, verb);
  ok = ok && set_pace(curl, client, pace);
  ok = ok && curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get()) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t) == CURLE_OK;
  if (!ok) return fail_with(K::Unformed, kBadRequest);

  const CURLcode code = curl_easy_perform(curl);
  // The handle outlives this call: it must not point at our list or body.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
  if (code != CURLE_OK) {
    // Wipes the part of the body that arrived; a failed try returns none of it.
    t.answer.body.wipe();
    return transport_failure(code, t);
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The clamp keeps the narrowing cast from wrapping. A status such as 404 or 503 is still an
  // Answer, because libcurl reports CURLE_OK for it.
  t.answer.status = static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L));
  // The explicit move is needed because answer is a member of t, and a returned member is not
  // moved implicitly.
  return std::move(t.answer);
}

}  // namespace google
