// The fake's Drive v3 in the app-data space: listing by both queries with
// page tokens, downloads, deletes, multipart and resumable uploads.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

#include "google/fake/state.h"

namespace google::fake {

namespace {

constexpr std::string_view kFiles = "/drive/v3/files";
constexpr std::string_view kUpload = "/upload/drive/v3/files";

void json_answer(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// Callers return right after this, so a refusal must be the last thing written to the answer.
void refuse(httplib::Response& res, int status, const std::string& reason) {
  res.status = status;
  res.set_content(error_body(status, reason), "application/json");
}

// The iterator holds only until s.files next grows or shrinks; use it before adding or erasing.
std::vector<File>::iterator find_id(Google::State& s, std::string_view id) {
  return std::find_if(s.files.begin(), s.files.end(), [&](const File& f) { return f.id == id; });
}

// Creation times that sort in the order files were made.
std::string created_now(Google::State& s) {
  // The counter is read as seconds of one day: 3725 gives 01:02:05. Hours wrap at 24, so the order
  // holds while the counter stays below 86400.
  const std::uint64_t n = ++s.counter;
  char text[40];
  std::snprintf(text, sizeof text, "2026-12-17T%02llu:%02llu:%02llu.000Z", static_cast<unsigned long long>(n / 3600 % 24),
                static_cast<unsigned long long>(n / 60 % 60), static_cast<unsigned long long>(n % 60));
  return text;
}

// The two queries of the sync carrier; nullopt for any other.
std::optional<std::optional<std::string>> name_filter(const std::string& q) {
  // Two levels of optional: a filled outer one with an empty inner one means "list everything",
  // while an empty outer one means the query is not understood.
  if (q == "trashed = false") return std::optional<std::string>();
  const std::string head = "name = '";
  const std::string tail = "' and trashed = false";
  // The length test matters because head ends and tail begins with a quote. "name = ' and trashed
  // = false" has 28 characters and passes both other tests by sharing that quote, but 28 - 8 - 21
  // would wrap below zero.
  if (q.size() >= head.size() + tail.size() && q.starts_with(head) && q.ends_with(tail))
    return std::optional<std::string>(q.substr(head.size(), q.size() - head.size() - tail.size()));
  return std::nullopt;
}

void list(Google::State& s, const httplib::Request& req, httplib::Response& res) {
  const auto filter = name_filter(req.get_param_value("q"));
  if (req.get_param_value("spaces") != "appDataFolder" || !filter) return refuse(res, 400, "invalidParameter");
  std::size_t offset = 0;
  const std::string token = req.get_param_value("pageToken");
  // A token is "p" and the index of the next match, so "p2" resumes at the third one. "again"
  // leaves the offset at 0, so a client that follows it gets the first page once more.
  if (!token.empty() && token != "again") {
    if (!token.starts_with("p")) return refuse(res, 400, "invalidParameter");
    offset = std::strtoull(token.c_str() + 1, nullptr, 10);
  }
  int size = s.page_size;
  // The client may ask for fewer entries than page_size but not for more; 0 or text that is no
  // number becomes 1. clamp needs page_size to be at least 1, which set_page_size ensures.
  if (req.has_param("pageSize")) size = std::clamp(std::atoi(req.get_param_value("pageSize").c_str()), 1, size);
  // The list is built anew for each page and offsets count matches, not files, so files deleted
  // between two pages shift what a token points at. The pointers stay good because nothing here
  // changes s.files.
  std::vector<const File*> matching;
  for (const File& f : s.files)
    if (!*filter || f.name == **filter) matching.push_back(&f);
  nlohmann::json files = nlohmann::json::array();
  // With five matches and a size of 2 the pages start at 0, 2 and 4 and carry the tokens "p2",
  // "p4" and none. An offset past the end gives an empty last page.
  std::size_t i = offset;
  for (; i < matching.size() && files.size() < static_cast<std::size_t>(size); ++i)
    files.push_back({{"id", matching[i]->id}, {"name", matching[i]->name}, {"createdTime", matching[i]->created}});
  nlohmann::json page = {{"files", files}};
  if (s.repeat_page_token)
    page["nextPageToken"] = "again";
  else if (i < matching.size())
    page["nextPageToken"] = "p" + std::to_string(i);
  json_answer(res, 200, page);
}

// The metadata and bytes of a multipart/related body; false when it is not
// one.
bool split_multipart(const httplib::Request& req, std::string& metadata, std::string& bytes) {
  const std::string type = req.get_header_value("Content-Type");
  const std::string key = "multipart/related; boundary=";
  if (!type.starts_with(key)) return false;
  const std::string dashes = "--" + type.substr(key.size());
  const std::string& body = req.body;
  std::vector<std::string> parts;
  // The opening boundary must be followed directly by a line break; otherwise no part is found and
  // the body is refused.
  std::size_t at = body.find(dashes + "\r\n");
  while (at != std::string::npos && parts.size() < 2) {
    // A part's own headers are skipped unread; its content starts after the blank line. In
    // "--B\r\nh\r\n\r\n{}\r\n--B" that line's break is at 6, the content runs from 10 to 12, and
    // the next boundary begins at 14.
    const std::size_t head_end = body.find("\r\n\r\n", at);
    if (head_end == std::string::npos) return false;
    const std::size_t start = head_end + 4;
    const std::size_t end = body.find("\r\n" + dashes, start);
    if (end == std::string::npos) return false;
    parts.push_back(body.substr(start, end - start));
    // The line break before a boundary belongs to the boundary, not to the content, so uploaded
    // bytes come out unchanged.
    at = end + 2;
    if (body.compare(at, dashes.size() + 2, dashes + "--") == 0) break;
  }
  // Exactly two parts must have been read, metadata first, and the body must end with the closing
  // boundary and nothing after it.
  if (parts.size() != 2 || !body.ends_with(dashes + "--")) return false;
  metadata = parts[0];
  bytes = parts[1];
  return true;
}

// Creates a file (no id) or replaces one's bytes; answers its id.
void store_file(Google::State& s, const std::string& id, const std::string& metadata, std::string bytes,
                httplib::Response& res) {
  // Parsing without exceptions gives a discarded value for bad JSON, which is no object and so
  // ends in the 400 below.
  const nlohmann::json meta = nlohmann::json::parse(metadata, nullptr, false);
  if (!meta.is_object()) return refuse(res, 400, "parseError");
  if (id.empty()) {
    // contains must come first: reading a missing key of a const object with [] is not allowed.
    // The parents must be exactly the one app-data folder.
    if (!meta.contains("name") || !meta["name"].is_string() || meta.value("parents", nlohmann::json()) !=
                                                                     nlohmann::json::array({"appDataFolder"}))
      return refuse(res, 400, "invalidParameter");
    File f{s.fresh("file-"), meta["name"].get<std::string>(), created_now(s), std::move(bytes)};
    // Stored as a copy, so f.id can still be used for the answer.
    s.files.push_back(f);
    return json_answer(res, 200, {{"id", f.id}});
  }
  auto it = find_id(s, id);
  if (it == s.files.end()) return refuse(res, 404, "notFound");
  // Only the bytes change; name and creation time stay, whatever the metadata says.
  it->bytes = std::move(bytes);
  json_answer(res, 200, {{"id", id}});
}

// An empty id creates a file, any other replaces that file's bytes. Multipart does it in one
// request; resumable takes two, the first leaving id and metadata in s.uploads and the second
// bringing the bytes.
void upload(Google::State& s, const httplib::Request& req, httplib::Response& res, const std::string& id) {
  const std::string type = req.get_param_value("uploadType");
  if (type == "multipart") {
    std::string metadata, bytes;
    if (!split_multipart(req, metadata, bytes)) return refuse(res, 400, "badContent");
    return store_file(s, id, metadata, std::move(bytes), res);
  }
  // Must be tested before the plain resumable case, or the PUT with the bytes would open another
  // session.
  if (type == "resumable" && req.has_param("upload_id") && req.method == "PUT") {
    auto it = s.uploads.find(req.get_param_value("upload_id"));
    if (it == s.uploads.end()) return refuse(res, 404, "notFound");
    // Copied out because the erase destroys the entry. The target file comes from the session, not
    // from the path of this PUT, and a session serves one PUT even if storing then fails.
    const auto [file_id, metadata] = it->second;
    s.uploads.erase(it);
    return store_file(s, file_id, metadata, req.body, res);
  }
  if (type == "resumable") {
    const std::string session = s.fresh("upload-");
    s.uploads[session] = {id, req.body};
    const std::string origin =
        s.foreign_location ? std::string("https://uploads.elsewhere.example") : "https://127.0.0.1:" + std::to_string(s.port);
    res.status = 200;
    res.set_header("Location", origin + std::string(kUpload) + "?uploadType=resumable&upload_id=" + session);
    return;
  }
  refuse(res, 400, "invalidParameter");
}

}  // namespace

// Runs with the state's mutex held by dispatch. The token is checked before the path, so an
// unknown path without a valid token gets 401, not 404.
void serve_drive(Google::State& s, const httplib::Request& req, httplib::Response& res) {
  if (!authorized(s, req, res)) return;
  const std::string& path = req.path;
  if (path == kFiles && req.method == "GET") return list(s, req, res);
  if (path.starts_with(std::string(kFiles) + "/")) {
    // "/drive/v3/files/file-1" gives "file-1": 15 characters of prefix and the slash are dropped.
    const std::string id = path.substr(kFiles.size() + 1);
    auto it = find_id(s, id);
    // A GET of one file without alt=media matches nothing here and falls through to the last 404.
    if (req.method == "GET" && req.get_param_value("alt") == "media") {
      if (it == s.files.end()) return refuse(res, 404, "notFound");
      res.status = 200;
      res.set_content(it->bytes, "application/octet-stream");
      return;
    }
    if (req.method == "DELETE") {
      if (it == s.files.end()) return refuse(res, 404, "notFound");
      s.files.erase(it);
      res.status = 204;
      return;
    }
  }
  if (path == kUpload && (req.method == "POST" || req.method == "PUT")) return upload(s, req, res, "");
  if (path.starts_with(std::string(kUpload) + "/") && req.method == "PATCH")
    return upload(s, req, res, path.substr(kUpload.size() + 1));
  refuse(res, 404, "notFound");
}

}  // namespace google::fake
