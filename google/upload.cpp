// Uploads: one multipart request up to the resumable threshold, a
// resumable session beyond it, so that metadata and bytes travel apart.
#include <nlohmann/json.hpp>

#include "core/base/l10n.h"
#include "core/sync/keys/crypt.h"
#include "google/drive.h"
#include "google/form.h"
#include "google/refusal.h"
#include "google/secret_json.h"

namespace google {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// To create: {"name":<name>,"parents":["appDataFolder"]}; to update, {}:
// the file keeps its name and place.
std::string metadata(std::string_view name, bool create) {
  if (!create) return "{}";
  nlohmann::ordered_json m;
  m["name"] = name;
  m["parents"] = nlohmann::ordered_json::array({"appDataFolder"});
  return m.dump();
}

void add(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// The id in an upload's answer; empty when it has none.
std::string id_of(const Answer& answer) {
  const std::optional<secret_json> j = read_json(answer.body.span());
  if (!j) return {};
  return std::string(secret_member(*j, "id").text());
}

// Passes a failed request on as it is and gives an answer that did arrive to expect_success, so
// both upload paths check their requests the same way.
store::Result<Answer> success(store::Result<Answer> sent) {
  if (!sent) return sent.error();
  return expect_success(std::move(sent).value());
}

// Sends metadata and bytes in one body of two parts, JSON first. The whole body is built in
// memory, so the file's bytes are held twice while the request runs.
store::Result<Answer> multipart(Session& session, std::string_view method, const std::string& address,
                                std::string_view meta, std::span<const std::uint8_t> bytes) {
  std::uint8_t raw[12];
  if (!corvane::sync::crypt::random_fill(raw)) return store::Error::message(l10n::fill(kNoRandomness));
  // The bytes go in unescaped and are not searched for the boundary, so it has to be one that will
  // not turn up in them: 12 random bytes as hex. A match would end the part early.
  const std::string boundary = corvane::sync::crypt::hex(raw);
  std::vector<std::uint8_t> body;
  // The 160 covers the fixed text, 107 characters, and the third use of the boundary, 24 more, so
  // the body is not reallocated while it is filled.
  body.reserve(bytes.size() + 2 * boundary.size() + meta.size() + 160);
  add(body, "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n");
  add(body, meta);
  add(body, "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream\r\n\r\n");
  body.insert(body.end(), bytes.begin(), bytes.end());
  // The two dashes after the boundary mark the end of the multipart body.
  add(body, "\r\n--" + boundary + "--");
  Headers headers;
  headers.push_back(header("Content-Type", "multipart/related; boundary=" + boundary));
  return success(session.request(method, address + "?uploadType=multipart&fields=id", headers, body,
                                 session.policy().answer_limit, Pace::Bulk));
}

// Takes two requests: the first sends the metadata and announces the size, and its answer names
// the location to which the second sends the bytes.
store::Result<Answer> resumable(Session& session, std::string_view method, const std::string& address,
                                std::string_view meta, std::span<const std::uint8_t> bytes) {
  Headers headers;
  headers.push_back(header("Content-Type", "application/json; charset=UTF-8"));
  headers.push_back(header("X-Upload-Content-Length", std::to_string(bytes.size())));
  const auto* m = reinterpret_cast<const std::uint8_t*>(meta.data());
  store::Result<Answer> started = success(session.request(method, address + "?uploadType=resumable&fields=id",
                                                          headers, {m, meta.size()}, session.policy().answer_limit));
  if (!started) return started.error();
  // Only the location header is needed from this answer, so its body is wiped at once.
  started->body.wipe();
  if (!started->location) return store::Error::message(l10n::fill(kNoUpload));
  const std::string location = *started->location;
  // Checked before the PUT, so a location that does not begin with the upload endpoint is sent
  // none of the file's bytes.
  if (!location.starts_with(session.endpoints().upload)) return store::Error::message(l10n::fill(kUploadElsewhere));
  Headers octets;
  octets.push_back(header("Content-Type", "application/octet-stream"));
  // All bytes go in a single PUT. The location is not kept, so another call to upload starts a new
  // session.
  return success(session.request("PUT", location, octets, bytes, session.policy().answer_limit, Pace::Bulk));
}

}  // namespace

// Without an id a new file is created; with one, that file is updated. The returned id is read
// from the answer, not copied from the argument, and can be empty on success when the answer has
// none.
store::Result<std::string> upload(Session& session, std::string_view name, std::span<const std::uint8_t> bytes,
                                  const std::optional<std::string>& id) {
  const std::string meta = metadata(name, !id);
  const std::string_view method = id ? "PATCH" : "POST";
  const std::string address = id ? session.endpoints().upload + "/" + encode(*id) : session.endpoints().upload;
  // A size exactly at the threshold still goes as multipart.
  store::Result<Answer> done = bytes.size() > session.policy().resumable_threshold
                                   ? resumable(session, method, address, meta, bytes)
                                   : multipart(session, method, address, meta, bytes);
  if (!done) return done.error();
  // Read before the wipe below, since the id comes out of the body.
  std::string given = id_of(*done);
  done->body.wipe();
  return given;
}

}  // namespace google
