// An export of days written out as it is read: the text of "corvane.json"
// handed on piece by piece and each day's Markdown file as its day comes,
// so that an export of years is never held in memory whole.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/store/store.h"

namespace store {

struct ExportSink {
  // The text of "corvane.json", in pieces that end at a whole value.
  std::function<Status(std::string_view)> json;
  // Each day's file ("YYYY-MM-DD.md" and the body as stored); none wanted
  // when empty.
  std::function<Status(const std::string& name, const std::string& body)> day_file;
  // Refuses a range without days, as Store::export_files does.
  bool need_days = false;
  // When set, the text of "corvane.json" is appended here whole instead of
  // being handed to `json` in pieces: for a caller that keeps it whole.
  std::string* whole = nullptr;
};

// Store::export_all's value written out byte for byte as Store::export_files
// writes "corvane.json", with the day files of Store::export_files before
// it; answers the number of day files. The checks and every read but the
// days' own come before anything is handed on.
Result<std::size_t> export_stream(Store& store, std::string_view first, std::string_view last,
                                  const ExportSink& sink);

}  // namespace store
