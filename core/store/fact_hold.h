// What the facts the store remembers beside the pages share: making their
// tables and triggers at open, taking them away, and the transaction a
// read of them runs in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "core/store/db.h"

namespace store {

// One object of the schema: its type, its name and the table it belongs
// to (a table's own name for a table).
struct SchemaObject {
  std::string_view type;
  std::string_view name;
  std::string_view table;
};

// A family of objects made at open.
using Made = std::span<const SchemaObject>;

// How many of `made` the schema holds. One pass over sqlite_master, its
// names compared here: SQLite's own matching of name lists costs several
// times more at every open.
Result<std::size_t> count_made(Connection& db, Made made);

// Whether the schema holds every object of every family of `all`, in one
// pass.
Result<bool> all_made(Connection& db, std::initializer_list<Made> all);

// Makes the objects of `make` when the schema lacks any of `made`, after
// taking away whatever holds their names (`holders`, as for
// drop_holders); another program may make them at the same moment.
Status ensure_made(Connection& db, Made made, std::string_view holders, std::string_view make);

// Drops every object that `holders` (a query of type and name from
// sqlite_master, triggers, views and indexes before tables) finds: a file
// handed over could hold a view or an index of one of the names.
Status drop_holders(Connection& db, std::string_view holders);

// Begins a write when `db` could take one this moment: a file opened for
// writing, no transaction open and the write lock free. It never waits for
// another program's write.
bool begin_write_at_once(Connection& db);

// The transaction a read of remembered facts runs in, when the caller
// holds none: a write transaction when the file's write lock is free this
// very moment (so that facts read again from the pages can be remembered),
// else a read. It never waits for another program's write.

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
