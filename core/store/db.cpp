#include "core/store/db.h"

#include <malloc.h>

#include <algorithm>

namespace store {

// ---- Stmt ----

Stmt::Stmt(Stmt&& other) noexcept
    : conn_(other.conn_), stmt_(other.stmt_), cached_(other.cached_), bind_error_(other.bind_error_) {
  other.stmt_ = nullptr;
}

Stmt::~Stmt() {
  if (!stmt_) return;
  if (cached_) conn_->give_back(stmt_, cached_);
  else sqlite3_finalize(stmt_);
}

Stmt& Stmt::check_bind(int rc) {
  if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
  return *this;
}

Stmt& Stmt::bind(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Stmt& Stmt::bind(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

Stmt& Stmt::bind(int index, std::string_view value) {
  // An empty view may carry a null pointer, which SQLite would bind as NULL.
  const char* data = value.data() ? value.data() : "";
  return check_bind(sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Stmt& Stmt::bind_in_place(int index, std::string_view value) {
  const char* data = value.data() ? value.data() : "";
  return check_bind(sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Stmt& Stmt::bind(int index, std::nullptr_t) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Stmt& Stmt::bind_blob(int index, const void* data, std::size_t size) {
  if (size == 0) return check_bind(sqlite3_bind_zeroblob(stmt_, index, 0));
  return check_bind(sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT));
}

Result<bool> Stmt::step() {
  if (bind_error_ != SQLITE_OK) return conn_->error(bind_error_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return conn_->error(rc);
}

Status Stmt::run() {
  for (;;) {
    auto row = step();
    if (!row) return row.error();
    if (!*row) return {};
  }
}

Result<std::vector<std::int64_t>> Stmt::int64s() {
  std::vector<std::int64_t> out;
  for (;;) {
    auto row = step();
    if (!row) return row.error();
    if (!*row) return out;
    out.push_back(int64(0));
  }
}

Result<std::vector<std::string>> Stmt::texts() {
  std::vector<std::string> out;
  for (;;) {
    auto row = step();
    if (!row) return row.error();
    if (!*row) return out;
    out.push_back(text(0));
  }
}

void Stmt::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_error_ = SQLITE_OK;
}

int Stmt::columns() const { return sqlite3_column_count(stmt_); }
bool Stmt::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
std::int64_t Stmt::int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Stmt::real(int col) const { return sqlite3_column_double(stmt_, col); }

std::string Stmt::text(int col) const { return std::string(text_view(col)); }

std::string_view Stmt::text_view(int col) const {
  const auto* p = sqlite3_column_text(stmt_, col);
  const int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string_view();
}

std::vector<std::uint8_t> Stmt::blob(int col) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>();
}

std::optional<std::int64_t> Stmt::opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}

std::optional<std::string> Stmt::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

// ---- Connection ----

namespace {

// SQLite frees the memory of a statement's rollback journal when the
// statement ends, which often leaves more than glibc's default 128 KiB free
// at the top of the heap; glibc then hands it back to the system at once
// and takes it again for the next statement. On a machine with several
// cores each return flushes every core's address cache, which made a write
// of many days spend most of its time there. Keeping some free memory
// around ends that.
//
// Setting the trim threshold also stops glibc from raising its mmap
// threshold as large blocks come and go, so every block over 128 KiB (the
// text of a long answer as it grows) would be mapped fresh from the system
// and unmapped when freed, faulting in each of its pages every time. Such
// blocks stay in the heap too.
void keep_freed_memory() {
  static const bool once = [] {
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    // Nothing reads SQLite's memory statistics, and keeping them takes a
    // lock at every allocation: a fifth of opening a file goes there.
    // Once SQLite has started this is refused, and changes nothing.
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)once;
}

}  // namespace

Result<Connection> Connection::open(const std::string& path, int flags, const char* vfs) {
  keep_freed_memory();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, vfs);
  if (rc != SQLITE_OK) {
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    int code = db ? sqlite3_extended_errcode(db) : rc;
    sqlite3_close_v2(db);
    return Error::database(code, std::move(text));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept
    : db_(other.db_), cache_(std::move(other.cache_)), tick_(other.tick_), catching_up_(other.catching_up_) {
  other.db_ = nullptr;
  other.cache_.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    cache_ = std::move(other.cache_);
    tick_ = other.tick_;
    catching_up_ = other.catching_up_;
    other.db_ = nullptr;
    other.cache_.clear();
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  for (auto& [sql, c] : cache_) sqlite3_finalize(c.stmt);
  cache_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Error Connection::error(int rc) const {
  // The connection's message describes the latest failure; a failure that
  // never reached the connection (a bad bind index) has only its code.
  std::string text = db_ && sqlite3_errcode(db_) != SQLITE_OK ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  return Error::database(rc, std::move(text));
}

Status Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string; batches are small and rare.
  std::string text(sql);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return error(sqlite3_extended_errcode(db_));
  return {};
}

Status Connection::busy_timeout(int ms) {
  int rc = sqlite3_busy_timeout(db_, ms);
  if (rc != SQLITE_OK) return error(rc);
  return {};
}

Result<Stmt> Connection::prepare_once(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return error(sqlite3_extended_errcode(db_));
  if (!stmt) return Error::database(SQLITE_MISUSE, "empty statement");
  return Stmt(this, stmt, nullptr);
}

Result<Stmt> Connection::prepare(std::string_view sql) {
  auto hit = cache_.find(sql);
  if (hit != cache_.end()) {
    // The same SQL may be wanted again while its statement is still in use
    // (a loop over rows that runs a nested query): give that caller its own.
    if (hit->second.in_use) return prepare_once(sql);
    hit->second.in_use = true;
    hit->second.used = ++tick_;
    return Stmt(this, hit->second.stmt, &hit->second);
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                              &stmt, nullptr);
  if (rc != SQLITE_OK) return error(sqlite3_extended_errcode(db_));
  if (!stmt) return Error::database(SQLITE_MISUSE, "empty statement");
  if (cache_.size() >= kCacheSize) {
    auto victim = cache_.end();
    for (auto it = cache_.begin(); it != cache_.end(); ++it)
      if (!it->second.in_use && (victim == cache_.end() || it->second.used < victim->second.used)) victim = it;
    if (victim == cache_.end()) return Stmt(this, stmt, nullptr);  // all busy: run uncached
    sqlite3_finalize(victim->second.stmt);
    cache_.erase(victim);
  }
  auto entry = cache_.emplace(std::string(sql), CachedStmt{stmt, true, ++tick_}).first;
  return Stmt(this, stmt, &entry->second);
}

void Connection::give_back(sqlite3_stmt* stmt, CachedStmt* entry) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  entry->in_use = false;
}

void Connection::rollback_quietly() {
  if (in_transaction()) (void)run("ROLLBACK");
}

bool Connection::in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Connection::changes() const { return sqlite3_changes(db_); }

std::string quoted_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace store
