#include <iostream>

#include "ext/cli.h"
#include "ext/desktop.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return ext::run_intents(args, ext::real_desktop(), std::cout, std::cerr);
}
