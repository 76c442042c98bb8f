/*
 * Runs the widget command unless program_info answers first.
 */
#include <iostream>

#include "core/base/program_info.h"
#include "ext/cli.h"


int main(int argc, char** argv) {
  if (auto answered = program_info::answer_first(argc, argv, "corvane-widget", ext::widget_help())) return *answered;
  // Skips argv[0], so argc must be at least 1.
  std::vector<std::string> args(argv + 1, argv + argc);
  return ext::run_widget(args, std::cout, std::cerr);
}
