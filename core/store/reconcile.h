// Bringing a removed block in line with sync's list of its lines before it
// is put back: lines sync no longer counts are left out (the lines under
// them move up under the restored task), and each line takes the text and
// state its row has now.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "core/store/store.h"

namespace store {

// A block with the uids of its task lines, in line order.
struct Listed {
  std::string block;
  std::vector<std::string> uids;
};

// Leaves out of the block each task line (with its sub-lines) whose uid is
// not one of `kept`, keeping the kept lines that stood under it directly
// under the block's first line. Expects `uids` to name the block's task
// lines in order, its first entry being the task's own uid.
Listed leave_out_unknown(Listed listed, const std::unordered_set<std::string>& kept);

// Gives each task line of the block the state and text of the row that has
// its uid (entries name the lines in order); a line without a row, or whose
// text cannot be changed cleanly, stays as it is.
Result<std::string> take_row_state(Connection& db, std::string block, const std::vector<std::string>& uids);

}  // namespace store
