// The table of every command the pages can call: its name, how it runs and
// the kinds of its arguments, in binding order. The names are fixed here
// once; a family of commands registers the bodies of its names into a
// Table (one register function per family file, called from
// register_commands in families.cpp). A name whose body is not registered
// is unknown, exactly like a name that is not in the table.
//
// The specs are constant data and may be read from any thread. A Table is
// filled at start-up, before calls arrive, and only read afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "app/commands/answer.h"

namespace app {

class Args;
struct Context;

// How the dispatcher runs a command.
enum class Mode : std::uint8_t {
  Inline,    // at once, on the thread that delivers the call
  Task,      // on a worker thread
  Blocking,  // on a worker thread that waits for the body on the blocking pool
};

// The kind of one JSON argument.
enum class Kind : std::uint8_t {
  Text,
  Integer,   // signed 64-bit, written without fraction or exponent
  Unsigned,  // unsigned 64-bit, likewise
  Switch,    // true or false
  Texts,     // array of strings
  Integers,  // array of integers
  Rule,      // a repeat rule object
  OptText,
  OptInteger,
  OptSwitch,
  OptTexts,
  OptPlace,  // a place object; missing or null gives no place
};

bool optional(Kind kind);

// Values the dispatcher supplies besides the JSON arguments.
enum Uses : std::uint8_t {
  kNone = 0,
  kWindow = 1,  // the calling window's label
  kApp = 2,     // the shell (windows, events, ticker, tray, quit)
  kDb = 4,
  kDraft = 8,
};

struct Param {
  std::string_view key;
  Kind kind;
};

struct Spec {
  std::string_view name;
  Mode mode;
  std::uint8_t uses;
  std::span<const Param> params;
};

// Every command, in the families' order.
std::span<const Spec> specs();
// The spec of `name`, matched byte for byte; nullptr for any other name.
// Allocates nothing: names are told apart by length first.
const Spec* find_spec(std::string_view name);

// A body gets the call's context and its bound arguments and answers once.
using Body = std::function<Answer(Context&, const Args&)>;

class Table {
 public:
  // Registers the body of a name of the spec table. A name outside the
  // table, or one registered twice, is a programming error (aborts), so a
  // typo cannot pass unnoticed.
  void add(std::string_view name, Body body);
  // The spec and body of a registered name; nullptr when unknown.
  struct Entry {
    const Spec* spec;
    Body body;
  };
  const Entry* find(std::string_view name) const;
  std::size_t size() const;

 private:
  std::vector<Entry> entries_;  // indexed like specs()
};

}  // namespace app
