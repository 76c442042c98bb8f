// The label list travels as one setting register, whose newest value wins.
// Two devices that change the list before they meet each write a whole
// list of their own, and the document keeps both side by side; taking the
// newest alone would lose what the other did. So where the label list
// holds concurrent values, the winning register carries their merge: each
// value is compared with the list it was written over, and what it added,
// recoloured or removed there is carried into the winner's list; where
// both changed the same label, the winner's change stands. A label added
// on one side goes after the label it followed there; labels added at the
// same spot on both sides go in the order of their names. Every device
// holding the same document computes the same merge.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/sync/state/reg.h"

namespace corvane::sync::state {

// One concurrent value of the list register with the strongest value it
// was written over (none when it was the first).
struct ListValue {
  const Reg* reg = nullptr;
  const Reg* base = nullptr;
};

// The value text (JSON: the setting's text, or null) of the merged label
// list, `values` ordered strongest first; none when nothing is to be
// merged (a single value, or a value that is not a readable list).
std::optional<std::string> merged_label_list(std::span<const ListValue> values);

// Whether the document key holds the label list setting.
bool is_label_list_key(std::string_view key);

}  // namespace corvane::sync::state
