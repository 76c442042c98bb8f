// google::Drive: the sync carrier over the hidden app-data space of the
// user's Google Drive (Drive API v3, space "appDataFolder").
//
// Drive has no folders there, so a sync file's name ("devices/<id>/<n>.cvn")
// is simply the file's name; and Drive allows several files of one name.
// Files are therefore looked up by name, identical copies count as one file
// (the extra ones are removed when the name is written), and copies that
// differ are never guessed between: the oldest copy of a name is the file,
// and a device that lost a race to create a name takes its own copy back.
//
// Every operation opens one Session (one connection, the token renewed as
// needed and handed to the grant's saver), makes its requests and returns.
// One operation at a time per Drive; the saver runs on the calling thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/carrier/folder.h"
#include "google/endpoints.h"
#include "google/policy.h"
#include "google/session.h"

namespace google {

class Drive final : public corvane::sync::Carrier {
 public:
  // `trusted_ca` (PEM) replaces the system's authorities when not empty, so
  // tests aim a Drive at a loopback Google.
  explicit Drive(Grant grant, Endpoints endpoints = Endpoints::google(), Policy policy = standard_policy(),
                 std::string trusted_ca = {});

  // The sorted names of every sync file of the place.
  store::Result<std::vector<std::string>> list() override;
  // The file's bytes, or nothing when no copy of it is there.
  store::Result<std::optional<corvane::sync::Bytes>> get(std::string_view name) override;
  store::Status put(std::string_view name, std::span<const std::uint8_t> bytes) override;
  // Deletes every copy; a name that is not there is deleted already.
  store::Status remove(std::string_view name) override;

  // The grant as renewals left it.
  const Grant& grant() const { return grant_; }

 private:
  store::Result<Session> open();

  Grant grant_;
  Endpoints endpoints_;
  Policy policy_;
  std::string trusted_ca_;
};

// The sentences of the carrier.
inline constexpr std::string_view kNameNotAllowed = "That file name is not allowed.";
inline constexpr std::string_view kTooLargeFile = "That file is larger than allowed.";
inline constexpr std::string_view kListDoesNotEnd = "Google's file list does not end.";
inline constexpr std::string_view kNoUpload = "Google did not start the upload.";
inline constexpr std::string_view kUploadElsewhere = "Google sent the upload somewhere unexpected.";
inline constexpr std::string_view kNoRandomness = "No source of randomness.";
// "Google Drive holds two different files named <name>. Neither was changed."
std::string two_files(std::string_view name);

// ---- Inside the carrier (drive_copies.cpp, upload.cpp) ----

// What the copies of one name hold.
struct Copies {
  std::optional<corvane::sync::Bytes> content;  // the oldest present copy's bytes
  std::vector<std::size_t> present;             // indexes of the found files that gave bodies
  bool differ = false;                          // a later copy's bytes are not the content
};

// Reads the found files in order: a copy gone (404) is skipped, another
// refusal is the error, and the reading stops at the first copy that
// differs from the content.
store::Result<Copies> read_copies(Session& session, const std::vector<Found>& found);

// Uploads the bytes as a new file of the name (no id) or as the new content
// of the file with that id; the id Google gave the file.
store::Result<std::string> upload(Session& session, std::string_view name, std::span<const std::uint8_t> bytes,
                                  const std::optional<std::string>& id);

// DELETE of one file by id; a file already gone counts as deleted.
store::Status delete_file(Session& session, std::string_view id);

}  // namespace google
