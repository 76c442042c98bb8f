// The header of a received sync file, from untrusted bytes: reading never
// crashes, and a header that reads, written again, reads back equal and
// writes the very same text. The same bytes are also taken as a whole
// plaintext (length, header, payload).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "core/sync/keys/content.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace sync = corvane::sync;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto content = sync::Content::deserialize(text)) {
    const std::string written = content->serialize();
    auto again = sync::Content::deserialize(written);
    if (!again || !(*again == *content) || again->serialize() != written) std::abort();
    // Wrapped into a plaintext, it reads back with the same payload.
    const std::span<const std::uint8_t> payload(data, size);
    const sync::crypt::Secret plain = sync::plaintext(*content, std::span(&payload, 1));
    auto read = sync::read_plaintext(plain.span());
    if (!read || !(read->content == *content) || read->payload.size() != size) std::abort();
  }
  if (auto read = sync::read_plaintext(std::span(data, size))) {
    if (read->payload.size() > size) std::abort();
  }
  return 0;
}
