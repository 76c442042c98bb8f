// For tests: the hand-out's reads of a whole day at once (instead of one
// query per routine or per line) can be switched off, so that a test can
// hand out the same day both ways and compare what each leaves.
#pragma once

namespace store {

void hand_out_day_reads_for_testing(bool on);

}  // namespace store
