// Deleting removed tasks for good from the command line: the pieces that
// `corvane removed` and the matching MCP tool share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store/lists.h"
#include "core/store/purge.h"

namespace cli {

// "" for 0, else a space and the translated sentence about the earlier
// day versions that still hold the deleted tasks.
std::string versions_note(std::int64_t kept_versions);
// Where a purge's text is still kept, after a space; empty when nowhere.
std::string history_note(const store::Purged& purged);
// The first record with `id`, the first list searched before the second.
std::optional<store::RemovedTask> find_removed(std::int64_t id, const std::vector<store::RemovedTask>& first,
                                               const std::vector<store::RemovedTask>& second);
// The task's text in double quotes when it was found, else "task {id}".
std::string describe_removed(std::int64_t id, const std::optional<store::RemovedTask>& found);

}  // namespace cli
