#include "shim/log.h"

#include <cstdio>
#include <string>

namespace shim {

void log(std::string_view topic, std::string_view detail) {
  // One write, so lines of several threads never interleave.
  std::string line = "Corvane: ";
  line.append(topic).append(": ").append(detail).append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace shim
