// Listing the app-data space: one page, every sync name, the files of one
// name.
#include <algorithm>

#include "core/base/l10n.h"
#include "google/drive.h"
#include "google/form.h"
#include "google/refusal.h"

namespace google {

namespace {

// A list may take exactly 1000 pages. If the 1000th still names a next page, Drive::list fails
// rather than return part of the names.
constexpr int kMostListPages = 1000;
// Session::find stops quietly after this many pages and goes on with the copies it has.
constexpr int kMostFindPages = 100;

}  // namespace

// The refusal or the page is read out of the body first and the body is wiped after, on both ways
// out, so neither step can move below its wipe.
store::Result<Page> Session::list_page(std::string_view query, const std::optional<std::string>& page_token) {
  std::string url = endpoints_.files + "?spaces=appDataFolder&pageSize=1000&fields=" +
                    encode("nextPageToken,files(id,name,createdTime)") + "&q=" + encode(query);
  if (page_token) url += "&pageToken=" + encode(*page_token);
  store::Result<Answer> sent = request("GET", url, {}, {}, policy_.answer_limit);
  if (!sent) return sent.error();
  Answer answer = std::move(sent).value();
  if (answer.status < 200 || answer.status > 299) {
    store::Error error = refusal(answer);
    answer.body.wipe();
    return error;
  }
  store::Result<Page> page = read_page(answer.body.span());
  answer.body.wipe();
  return page;
}

// Returns the copies oldest first, with the id deciding between equal times, so that every caller
// sees one order. The times compare as text, which is time order for stamps of one form:
// "2025-01-01T..." comes before "2026-01-01T...".
store::Result<std::vector<Found>> Session::find(std::string_view name) {
  if (!valid_name(name)) return store::Error::message(l10n::fill(kNameNotAllowed));
  // The name's characters need no quoting in Drive's query language: the
  // name rules leave out quotes and backslashes.
  const std::string query = "name = '" + std::string(name) + "' and trashed = false";
  std::vector<Found> found;
  std::optional<std::string> token;
  for (int page = 0; page < kMostFindPages; ++page) {
    store::Result<Page> p = list_page(query, token);
    if (!p) return p.error();
    for (Entry& e : p->files)
      if (!e.id.empty() && e.name == name) found.push_back(Found{std::move(e.id), std::move(e.created)});
    if (!p->next) break;
    token = std::move(p->next);
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.created != b.created ? a.created < b.created : a.id < b.id;
  });
  return found;
}

store::Result<std::vector<std::string>> Drive::list() {
  store::Result<Session> session = open();
  if (!session) return session.error();
  std::vector<std::string> names;
  std::optional<std::string> token;
  for (int page = 1;; ++page) {
    store::Result<Page> p = session->list_page("trashed = false", token);
    if (!p) return p.error();
    for (Entry& e : p->files)
      if (!e.id.empty() && valid_name(e.name)) names.push_back(std::move(e.name));
    if (!p->next) break;
    // A page that hands back the token it was asked with would loop forever. The first request has
    // no token, so a repeat shows at the second page.
    if ((token && *p->next == *token) || page >= kMostListPages)
      return store::Error::message(l10n::fill(kListDoesNotEnd));
    token = std::move(p->next);
  }
  // std::unique drops only neighbouring equals, so the sort must come first. Several copies of a
  // name then give one entry.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace google
