/*
 * Reads one page of a Drive file list out of JSON bytes and checks the form of file names.
 * read_page() refuses whatever is not an object with a "files" array, then copies the text members
 * through member(), which gives an empty string for one that is absent or of another type.
 * valid_name() stands apart and tests a name part by part.
 */
#include "google/listing.h"

#include <algorithm>

#include "core/base/l10n.h"
#include "google/secret_json.h"

namespace google {

namespace {

std::string member(const secret_json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  const auto& s = it->get_ref<const secret_string&>();
  return std::string(s.data(), s.size());
}

bool part_ok(std::string_view part) {
  if (part.empty() || part.size() > 80 || part.front() == '.' || part.find("..") != std::string_view::npos)
    return false;
  return std::all_of(part.begin(), part.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

}  // namespace

store::Result<Page> read_page(std::span<const std::uint8_t> body) {
  const std::optional<secret_json> j = read_json(body);
  if (!j || !j->is_object()) return store::Error::message(l10n::fill(kUnreadableList));
  auto files = j->find("files");
  if (files == j->end() || !files->is_array()) return store::Error::message(l10n::fill(kUnreadableList));
  Page page;
  page.files.reserve(files->size());
  // An element that is no object still gives an Entry, with all its members empty.
  for (const secret_json& f : *files) page.files.push_back(Entry{member(f, "name"), member(f, "id"), member(f, "createdTime")});
  std::string next = member(*j, "nextPageToken");
  if (!next.empty()) page.next = std::move(next);
  return page;
}

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > 200) return false;
  std::size_t parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = name.find('/', start);
    const std::string_view part = name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
    // "a/" is refused for its empty last part, and "a/b/c/d" when the count reaches 4.
    if (!part_ok(part) || ++parts > 3) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace google
