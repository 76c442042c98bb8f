// A seam of the draft journal for its tests: the rename that moves a draft
// aside, so a test can make it fail as a read-only folder would (tests run
// as root, whom folder permissions do not stop).
#pragma once

namespace app::drafts_testing {

extern int (*rename_file)(const char* from, const char* to);

}  // namespace app::drafts_testing
