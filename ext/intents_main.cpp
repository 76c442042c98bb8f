/*
 * Lets program_info answer the arguments first, and otherwise runs the shortcut command with the
 * real desktop.
 */
#include <iostream>

#include "core/base/program_info.h"
#include "ext/cli.h"
#include "ext/desktop.h"

int main(int argc, char** argv) {
  if (auto answered = program_info::answer_first(argc, argv, "corvane-intents", ext::intents_help())) return *answered;
  std::vector<std::string> args(argv + 1, argv + argc);
  return ext::run_intents(args, ext::real_desktop(), std::cout, std::cerr);
}
