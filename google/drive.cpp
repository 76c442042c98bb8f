#include "google/drive.h"

#include <algorithm>

#include "core/base/l10n.h"

namespace google {

namespace {

store::Error fail(std::string_view sentence) { return store::Error::message(l10n::fill(sentence)); }

bool same(const corvane::sync::Bytes& a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Deletes every present copy but the oldest; a failure leaves an extra
// identical copy, which the next write of the name removes again.
void drop_extras(Session& session, const std::vector<Found>& found, const Copies& copies) {
  for (std::size_t k = 1; k < copies.present.size(); ++k) (void)delete_file(session, found[copies.present[k]].id);
}

// After a new file was made: another device may have made the name at the
// same moment. Identical copies are one file; of differing copies the
// oldest wins, and when that is not ours, ours is taken back.
store::Status settle_race(Session& session, std::string_view name, const std::string& ours) {
  store::Result<std::vector<Found>> found = session.find(name);
  if (!found) return found.error();
  if (found->size() <= 1) return {};
  store::Result<Copies> copies = read_copies(session, *found);
  if (!copies) return copies.error();
  if (!copies->differ) {
    drop_extras(session, *found, *copies);
    return {};
  }
  const bool ours_oldest = !ours.empty() && !copies->present.empty() && (*found)[copies->present[0]].id == ours;
  if (ours_oldest) return {};
  if (!ours.empty()) (void)delete_file(session, ours);
  return store::Error::message(two_files(name));
}

}  // namespace

Drive::Drive(Grant grant, Endpoints endpoints, Policy policy, std::string trusted_ca)
    : grant_(std::move(grant)),
      endpoints_(std::move(endpoints)),
      policy_(policy),
      trusted_ca_(std::move(trusted_ca)) {}

store::Result<Session> Drive::open() { return Session::open(grant_, endpoints_, policy_, trusted_ca_); }

store::Result<std::optional<corvane::sync::Bytes>> Drive::get(std::string_view name) {
  store::Result<Session> session = open();
  if (!session) return session.error();
  store::Result<std::vector<Found>> found = session->find(name);
  if (!found) return found.error();
  store::Result<Copies> copies = read_copies(*session, *found);
  if (!copies) return copies.error();
  if (copies->differ) return store::Error::message(two_files(name));
  return std::move(copies->content);
}

store::Status Drive::put(std::string_view name, std::span<const std::uint8_t> bytes) {
  store::Result<Session> session = open();
  if (!session) return session.error();
  if (!valid_name(name)) return fail(kNameNotAllowed);
  if (bytes.size() > policy_.file_limit) return fail(kTooLargeFile);
  store::Result<std::vector<Found>> found = session->find(name);
  if (!found) return found.error();
  store::Result<Copies> copies = read_copies(*session, *found);
  if (!copies) return copies.error();
  if (copies->differ) return store::Error::message(two_files(name));

  if (!copies->content) {
    store::Result<std::string> made = upload(*session, name, bytes, std::nullopt);
    if (!made) return made.error();
    return settle_race(*session, name, *made);
  }
  // Identical copies are one file: the extras go, and the oldest takes the
  // new bytes. Refusing instead would leave a name that two racing devices
  // created unwritable for good.
  drop_extras(*session, *found, *copies);
  if (same(*copies->content, bytes)) return {};
  store::Result<std::string> updated = upload(*session, name, bytes, (*found)[copies->present[0]].id);
  if (!updated) return updated.error();
  return {};
}

store::Status Drive::remove(std::string_view name) {
  store::Result<Session> session = open();
  if (!session) return session.error();
  store::Result<std::vector<Found>> found = session->find(name);
  if (!found) return found.error();
  for (const Found& f : *found)
    if (store::Status s = delete_file(*session, f.id); !s) return s;
  return {};
}

}  // namespace google
