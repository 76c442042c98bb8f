// store::Error: the one error of every store operation. Its text is a whole
// sentence for the user. Four kinds keep their raw value and are translated
// only when shown, so the language at display time applies; a Message was
// translated where it was made and is shown unchanged.
#pragma once

#include <string>
#include <system_error>
#include <utility>

#include "core/base/expected.h"

namespace store {

class Error {
 public:
  enum class Kind { Database, File, Date, NoTask, Message };

  // An SQLite failure: `code` is the SQLite result code (extended codes are
  // fine), `description` the connection layer's own text for it.
  static Error database(int code, std::string description);
  // A system input/output failure with an errno value.
  static Error file(int errno_value);
  // A failure of the file system library: an errno value keeps its number,
  // so it is worded in the language of the moment like the one above.
  static Error file(const std::error_code& ec);
  static Error file(std::string description);
  // A file error of the I/O kind "invalid data": a file is there but cannot
  // be used (a link, not a plain file, too large, unreadable). Sync treats
  // such a file as damaged, apart from every other failure, so nothing else
  // is made with this kind.
  static Error invalid_data(std::string description);
  static Error date(std::string text);
  static Error no_task(std::string text);
  // A finished sentence, already translated by its maker.
  static Error message(std::string text);

  Kind kind() const { return kind_; }
  // The carried value: the description, the date or task text, or the message.
  const std::string& value() const { return value_; }
  // The SQLite result code of a Database error, the errno of a File error
  // made from one (0 otherwise).
  int db_code() const { return code_; }
  bool busy() const;
  bool is_invalid_data() const { return kind_ == Kind::File && invalid_data_; }
  // Marks the error as asking the user to sign in again. Only the code that
  // knows a sign-in is gone (the Google requests, reading the stored
  // sign-in) sets it; the sync round parks itself on the mark, never on
  // words found in a sentence, which a folder name could hold too.
  Error asking_sign_in() && {
    sign_in_ = true;
    return std::move(*this);
  }
  bool asks_sign_in() const { return sign_in_; }

  // The sentence in the current language of the process.
  std::string text() const;

 private:
  Error(Kind kind, std::string value, int code = 0)
      : kind_(kind), value_(std::move(value)), code_(code) {}
  Kind kind_;
  std::string value_;
  int code_;
  bool invalid_data_ = false;
  bool sign_in_ = false;
};

template <class T>
using Result = Expected<T, Error>;
using Status = Expected<void, Error>;

}  // namespace store
