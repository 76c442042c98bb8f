/*
 * Builds errors from SQLite codes, errno values, library error codes or plain text, and turns them
 * into sentences. The factories store the raw value and number; text() picks the sentence by kind
 * at each call, so the language in force then decides the wording, except for finished messages.
 */
#include "core/base/error.h"

#include <sqlite3.h>

#include <cstring>

#include "core/base/l10n.h"

namespace store {

Error Error::database(int code, std::string description) {
  return Error(Kind::Database, std::move(description), code);
}

Error Error::file(int errno_value) {
  // The value keeps the system's own (English) text; the errno stays too,
  // so that text() can word it in the language of the moment it is shown.
  char buf[256];
  // The returned pointer is used, not buf, because the GNU strerror_r may answer a static string
  // and leave buf untouched.
  return Error(Kind::File, ::strerror_r(errno_value, buf, sizeof buf), errno_value);
}

Error Error::file(const std::error_code& ec) {
  // These two categories carry errno numbers on Linux; another category's number would be misread,
  // so only its message is kept, with code 0.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) return file(ec.value());
  return file(ec.message());
}

Error Error::file(std::string description) { return Error(Kind::File, std::move(description)); }
Error Error::invalid_data(std::string description) {
  Error e(Kind::File, std::move(description));
  e.invalid_data_ = true;
  return e;
}
Error Error::date(std::string text) { return Error(Kind::Date, std::move(text)); }
Error Error::no_task(std::string text) { return Error(Kind::NoTask, std::move(text)); }
Error Error::message(std::string text) { return Error(Kind::Message, std::move(text)); }

bool Error::busy() const {
  // The low byte is the primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 5. The kind is checked
  // first because a File error's errno can be 5 too.
  return kind_ == Kind::Database && (code_ & 0xff) == SQLITE_BUSY;
}

std::string Error::text() const {
  switch (kind_) {
    case Kind::Database:
      if (busy()) return l10n::fill("The database is busy. Try again in a moment.", {});
      return l10n::fill("Database error: {e}", {{"e", value_}});
    case Kind::File:
      return l10n::fill("File error: {e}", {{"e", code_ != 0 ? l10n::system_error(code_) : value_}});
    case Kind::Date:
      return l10n::fill("\"{d}\" is not a date. Use YYYY-MM-DD.", {{"d", value_}});
    case Kind::NoTask:
      return l10n::fill("No task \"{task}\" on that day. It may have been edited or moved.",
                        {{"task", value_}});
    case Kind::Message:
      return value_;
  }
  return value_;
}

}  // namespace store
