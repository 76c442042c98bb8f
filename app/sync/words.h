// The recovery words: the account key as the user sees it (56 characters
// of Crockford's Base32 in 14 groups of 4, with a check value).
//
// A fresh key made for a new sync or a key reset is held in one slot of
// the process with the purpose it was made for, and reaches the keyring
// and the store only once the user has typed its words back: the new sync
// takes only words pending for a new sync, the reset only words pending
// for a reset. Making words replaces the slot, checking leaves it, and a
// successful sync settings change empties it. The slot lives in memory
// only, in a wiped buffer.
//
// Any thread may call these; the slot is guarded by its own mutex.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/sync/keys/secret.h"

namespace app::sync {

using corvane::sync::crypt::Secret;

enum class Purpose { None, New, Reset };

// A fresh key pending for `purpose`; answers its words.
store::Result<Secret> new_words(Purpose purpose);
// The typed words read as a key that must be the one pending for
// `purpose`: "That recovery key is not right: {why}", or "These are not
// the words that were shown. Start again.". The slot stays as it was.
store::Result<Secret> check_words(std::string_view typed, Purpose purpose);
// Empties the slot (after a successful sync settings change).
void forget_words();

// The owner check's answers: 1 yes, 0 no, kNoAgent when polkit would ask
// but no authentication agent runs in the session, anything else when
// polkit or its action is not there.
inline constexpr int kNoAgent = -2;
// The owner check's answer turned into the refusal, or nothing for yes.
std::optional<store::Error> owner_refusal(int answer);
// The reason shown in the owner check's prompt, translated; empty when
// the translation cannot be handed on (it holds a NUL byte).
std::string owner_reason();
// The words of the key in `key` under `service` (asked only after the
// owner check): "The key is not in this computer's keyring." without one.
store::Result<Secret> words_of_key(std::string_view service);

}  // namespace app::sync
