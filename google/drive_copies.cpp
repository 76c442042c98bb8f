// Reading the copies of one name, and deleting one file.
#include "core/base/l10n.h"
#include "google/drive.h"
#include "google/form.h"
#include "google/refusal.h"

namespace google {

namespace {

// The sizes are compared first, since std::equal takes b's length from a and would read past a
// shorter b.
bool same(const corvane::sync::Bytes& a, const Secret& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.data());
}

}  // namespace

std::string two_files(std::string_view name) {
  return l10n::fill("Google Drive holds two different files named {name}. Neither was changed.", {{"name", name}});
}

// With three files where the first is gone and the others match, present is {1, 2} and content
// comes from file 1. Callers treat present[0] as the oldest copy, so found must be ordered oldest
// first.
store::Result<Copies> read_copies(Session& session, const std::vector<Found>& found) {
  Copies copies;
  for (std::size_t i = 0; i < found.size(); ++i) {
    const std::string url = session.endpoints().files + "/" + encode(found[i].id) + "?alt=media";
    store::Result<Answer> sent = session.request("GET", url, {}, {}, session.policy().file_limit, Pace::Bulk);
    if (!sent) return sent.error();
    Answer answer = std::move(sent).value();
    if (answer.status == 404) {
      answer.body.wipe();
      continue;  // this copy is gone
    }
    if (answer.status < 200 || answer.status > 299) {
      // The error is built before the wipe because it is made from the answer.
      store::Error error = refusal(answer);
      answer.body.wipe();
      return error;
    }
    if (!copies.content) {
      copies.content = corvane::sync::Bytes(answer.body.data(), answer.body.data() + answer.body.size());
    } else if (!same(*copies.content, answer.body)) {
      // The differing copy is not added to present, which therefore lists only copies equal to
      // content; later files are left unread.
      copies.differ = true;
      answer.body.wipe();
      return copies;
    }
    answer.body.wipe();
    copies.present.push_back(i);
  }
  return copies;
}

store::Status delete_file(Session& session, std::string_view id) {
  const std::string url = session.endpoints().files + "/" + encode(id);
  store::Result<Answer> sent = session.request("DELETE", url, {}, {}, session.policy().answer_limit);
  if (!sent) return sent.error();
  Answer answer = std::move(sent).value();
  // Counting 404 as success lets a removal that failed halfway be repeated, and tolerates another
  // device deleting the file first.
  if ((answer.status >= 200 && answer.status <= 299) || answer.status == 404) {
    answer.body.wipe();
    return {};
  }
  store::Error error = refusal(answer);
  answer.body.wipe();
  return error;
}

}  // namespace google
