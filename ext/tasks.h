// Today's open tasks as the shortcut actions offer them: the part of the
// core's today answer they read, the entities made of it, finding an
// entity again from its stored identifier, and ticking one off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ext/perform.h"

namespace ext {

struct TaskEntity {
  std::string date;
  std::int64_t index = 0;
  std::string text;
  // The decimal index, a tab, the text: what a saved shortcut keeps.
  std::string id() const;
  friend bool operator==(const TaskEntity&, const TaskEntity&) = default;
};

struct OpenToday {
  struct Task {
    std::int64_t index = 0;
    std::string text;
    bool done = false;
  };
  std::string date;
  std::vector<Task> tasks;
  std::optional<std::int64_t> focus;  // the running session's id
};

// "date", "tasks" (each "index", "text", "done") and "focus" (null or an
// object with "id"); none when any of them is missing or of another type.
std::optional<OpenToday> decode_open_today(std::string_view text);
// Through corvane_today; none on any failure.
std::optional<OpenToday> load_open_today(const Db& db);

// The open tasks, in day order.
std::vector<TaskEntity> open_tasks(const std::optional<OpenToday>& today);
// Those whose text holds `query`, ignoring case.
std::vector<TaskEntity> matching(const std::vector<TaskEntity>& open, std::string_view query);
// Each identifier found again, in the order asked: the open task with that
// identifier, else the first open task whose text is everything after the
// identifier's first tab (empty included), or, for an identifier without a
// tab, the whole of it; else nothing for that identifier.
std::vector<TaskEntity> resolve(const std::vector<TaskEntity>& open, const std::vector<std::string>& ids);

// Ticks the task off; a refusal is "That task changed. Open Corvane to see
// the latest."
Said finish_task(const Db& db, const TaskEntity& task);

}  // namespace ext
