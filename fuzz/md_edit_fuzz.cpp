// libFuzzer target for the page edits: on any page, ticking, retitling,
// taking, cutting and both inserts are either refused or keep every other
// task, the headings and the line endings, and do what was asked (judged
// by md_oracle). The first byte aims the edits; the rest is the page, which
// also lends the blocks to insert.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/testing/md_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 16 * 1024) return 0;
  const std::size_t pick = data[0];
  const std::string_view page(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string fault = md_oracle::edits(page, page, pick);
  if (!fault.empty()) {
    std::fprintf(stderr, "%s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
