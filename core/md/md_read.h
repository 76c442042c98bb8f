// The reading walk of md::scan as a visitor, so the HTML renderer can read
// a page's tasks and labels in the same pass over the events that it uses
// for its own changes. Internal to the md_* sources.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/rules/labels.h"
#include "core/md/md.h"
#include "core/md/md_events.h"

namespace md {

// Appends md::escape(text) to `out`.
void escape_to(std::string_view text, std::string& out);

// At least the number of checkboxes in the page, cheaply.
std::size_t checkbox_estimate(std::string_view page);

class Reader {
 public:
  explicit Reader(std::string_view page);
  void on(const Event& e);
  // The whole reading; the reader is spent.
  Scan finish();
  // Only the tasks' plain texts, for the renderer; the reader is spent.
  std::vector<std::string> finish_texts();
  // The text ranges where labels are looked for (empty without a "#").
  const std::vector<labels::Range>& label_ranges() const { return ranges_; }

 private:
  // What the walk learns of a task; a whole Task is much larger, so the
  // full records are made once at the end.
  struct Found {
    std::string text;
    bool done = false;
    std::size_t depth = 0, marker_at = 0, text_end = 0, item_start = 0, item_end = 0;
  };

  void marker(const Event& e);
  void gather(const Event& e);
  void label_range(const Event& e);

  std::string_view page_;
  bool hashes_;
  std::vector<Found> tasks_;
  std::vector<List> lists_;
  std::vector<std::size_t> list_stack_;
  std::vector<std::optional<std::size_t>> item_stack_;
  std::vector<labels::Range> ranges_;
  std::size_t task_items_ = 0;  // entries of item_stack_ that hold a task
  bool collecting_ = false;
  int hidden_ = 0;
};

}  // namespace md
