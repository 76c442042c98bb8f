/*
 * Lets program_info answer the arguments first, and otherwise runs the share command with the
 * rest.
 */
#include <iostream>

#include "core/base/program_info.h"
#include "ext/cli.h"


int main(int argc, char** argv) {
  if (auto answered = program_info::answer_first(argc, argv, "corvane-share", ext::share_help())) return *answered;
  std::vector<std::string> args(argv + 1, argv + argc);
  return ext::run_share(args, std::cout, std::cerr);
}
