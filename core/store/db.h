// A thin layer over the SQLite C API: one connection, its statement cache,
// typed binding and reading, statement batches and transactions. Every
// SQLite failure becomes store::Error::database with SQLite's own text.
//
// A Connection is opened without SQLite's mutex: one thread at a time uses
// it, together with every Stmt taken from it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/base/error.h"

namespace store {

class Connection;

// A name as an SQL identifier: in double quotes, with embedded quotes
// doubled, so that no name can end the identifier early. For the few
// statements that must name a schema object read from a file (SQLite binds
// values, never names).
std::string quoted_identifier(std::string_view name);

// A statement of a connection's cache. Its entry stays where it is while
// the statement is in use (only unused ones are evicted), so a Stmt finds
// it again without a lookup.
struct CachedStmt {
  sqlite3_stmt* stmt;
  bool in_use;
  std::uint64_t used;  // the tick of its latest use
};

// A prepared statement in use. Most come from the connection's cache and go
// back to it (reset, bindings cleared) when the Stmt is dropped; a Stmt must
// not outlive its Connection. Binding errors are kept and reported by the
// next step(), so a chain of bind() calls needs no checks of its own.
class Stmt {
 public:
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&&) = delete;
  Stmt(const Stmt&) = delete;
  ~Stmt();

  // Parameters are numbered from 1, as in the SQL text (?1, ?2, ...).
  Stmt& bind(int index, std::int64_t value);
  Stmt& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Stmt& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value)); }
  Stmt& bind(int index, double value);
  Stmt& bind(int index, std::string_view value);
  Stmt& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Stmt& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  // Binds text without copying it: SQLite reads it in place, so it must
  // stay alive and unchanged until the statement is reset or dropped.
  // For hot paths whose values outlive the statement's use.
  Stmt& bind_in_place(int index, std::string_view value);
  Stmt& bind_in_place(int index, const std::string& value) { return bind_in_place(index, std::string_view(value)); }
  Stmt& bind_in_place(int index, std::string&&) = delete;  // gone before the statement runs
  Stmt& bind_in_place(int index, const std::optional<std::string>& value) {
    return value ? bind_in_place(index, std::string_view(*value)) : bind(index, nullptr);
  }
  Stmt& bind(int index, std::nullptr_t);
  Stmt& bind_blob(int index, const void* data, std::size_t size);
  template <class T>
  Stmt& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }
  // Binds the values to ?1, ?2, ... in order.
  template <class... A>
  Stmt& bind_all(const A&... values) {
    int i = 0;
    (bind(++i, values), ...);
    return *this;
  }

  // One step: true when a row is ready to read, false when done.
  Result<bool> step();
  // Steps until done, ignoring any rows.
  Status run();
  // Steps until done, gathering each row's first column as an integer.
  Result<std::vector<std::int64_t>> int64s();
  // Steps until done, gathering each row's first column as text.
  Result<std::vector<std::string>> texts();
  // Makes the statement ready to run again, with its bindings cleared.
  void reset();

  int columns() const;
  bool is_null(int col) const;
  std::int64_t int64(int col) const;
  double real(int col) const;
  std::string text(int col) const;
  // The column's text without a copy, valid until the statement steps
  // again, is reset or ends; empty for NULL.
  std::string_view text_view(int col) const;
  std::vector<std::uint8_t> blob(int col) const;
  std::optional<std::int64_t> opt_int64(int col) const;
  std::optional<std::string> opt_text(int col) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  Stmt(Connection* conn, sqlite3_stmt* stmt, CachedStmt* cached) : conn_(conn), stmt_(stmt), cached_(cached) {}
  Stmt& check_bind(int rc);

  Connection* conn_;
  sqlite3_stmt* stmt_;
  CachedStmt* cached_;  // its entry in the connection's cache; none when uncached
  int bind_error_ = SQLITE_OK;
};

class Connection {
 public:
  // At most this many prepared statements are kept per connection. A
  // write with sync runs about a hundred distinct statements (the write,
  // its triggers' follow-ups and the change capture); a cache smaller than
  // that evicts in a cycle and prepares nearly every statement afresh.
  static constexpr std::size_t kCacheSize = 256;

  // Opens `path` with sqlite3_open_v2 flags. The path goes to SQLite as it
  // stands; callers decide how it may be read (see Store::open).
  // `vfs` names the SQLite VFS to use; none for the system's own.
  static Result<Connection> open(const std::string& path, int flags, const char* vfs = nullptr);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs a batch of statements separated by semicolons.
  Status exec(std::string_view sql);
  Status busy_timeout(int ms);

  // A cached statement for `sql`; prepared on first use.
  Result<Stmt> prepare(std::string_view sql);
  // A statement that bypasses the cache, for SQL run once (schema steps).
  Result<Stmt> prepare_once(std::string_view sql);

  // Prepares, binds the values to ?1, ?2, ... and runs to completion.
  template <class... A>
  Status run(std::string_view sql, const A&... values) {
    auto s = prepare(sql);
    if (!s) return s.error();
    s->bind_all(values...);
    return s->run();
  }
  // The first column of the first row as an integer; nullopt when there is
  // no row or the value is NULL.
  template <class... A>
  Result<std::optional<std::int64_t>> query_int(std::string_view sql, const A&... values) {
    auto s = prepare(sql);
    if (!s) return s.error();
    s->bind_all(values...);
    auto row = s->step();
    if (!row) return row.error();
    if (!*row || s->is_null(0)) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(s->int64(0));
  }

  // Transaction statements come from the cache too: a read of one day
  // opens and ends its own, and parsing them afresh each time cost more
  // than some of the reads they wrap.
  Status begin_deferred() { return run("BEGIN DEFERRED"); }
  Status begin_immediate() { return run("BEGIN IMMEDIATE"); }
  Status commit() { return run("COMMIT"); }
  // Rolls back when a transaction is open; its own failure is ignored, as
  // it only ever runs on a path that already reports an error.
  void rollback_quietly();
  bool in_transaction() const;

  // On while a store write runs its own steps (not its capture): a day it
  // reads there first catches up with what other devices changed on it,
  // so that the write edits the day as it now stands.
  void set_catching_up(bool on) { catching_up_ = on; }
  bool catching_up() const { return catching_up_; }

  std::int64_t last_insert_rowid() const;
  int changes() const;

  // The error for result code `rc`, described by the connection's message.
  Error error(int rc) const;
  sqlite3* raw() const { return db_; }
  std::size_t cached_statements() const { return cache_.size(); }

 private:
  friend class Stmt;
  // Looks SQL text up by string_view without copying it.
  struct SqlHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  explicit Connection(sqlite3* db) : db_(db) {}
  void close();
  void give_back(sqlite3_stmt* stmt, CachedStmt* entry);

  sqlite3* db_ = nullptr;
  // By SQL text; the least recently used statement not in use is evicted.
  std::unordered_map<std::string, CachedStmt, SqlHash, std::equal_to<>> cache_;
  std::uint64_t tick_ = 0;
  bool catching_up_ = false;
};

}  // namespace store
