#include <iostream>

#include "ext/cli.h"


int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return ext::run_widget(args, std::cout, std::cerr);
}
