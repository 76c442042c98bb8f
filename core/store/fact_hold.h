// The transaction a read of remembered facts runs in, when the caller
// holds none: a write transaction when the file's write lock is free this
// very moment (so that facts read again from the pages can be remembered),
// else a read. It never waits for another program's write.
#pragma once

#include "core/store/db.h"

namespace store {

class FactHold {
 public:
  explicit FactHold(Connection& db);
  FactHold(const FactHold&) = delete;
  FactHold& operator=(const FactHold&) = delete;
  ~FactHold();
  // Whether what is read may be remembered in this transaction. A
  // transaction the caller holds is left alone and nothing is remembered
  // in it.
  bool writes() const { return writes_; }
  // Commits what was remembered; a failure only leaves it unremembered.
  void finish();

 private:
  Connection& db_;
  bool owns_ = false;
  bool writes_ = false;
};

}  // namespace store
