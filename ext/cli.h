// The three small programs over the library: corvane-widget (timelines,
// view models and the widgets' buttons), corvane-intents (the shortcut
// actions) and corvane-share (a share from the command line). Each prints
// its dialog on standard output and answers 0; a failure prints its
// sentence on standard error and answers 1.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ext {

// What the shortcut actions ask of the desktop: whether the app runs, and
// handing it a URI. The programs use the session bus and GIO; tests fake
// them.
struct Desktop {
  std::function<bool()> app_runs;
  std::function<bool(const char* uri)> open;
};

// What --help prints for each program.
std::string_view widget_help();
std::string_view intents_help();
std::string_view share_help();

int run_widget(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int run_intents(const std::vector<std::string>& args, const Desktop& desktop, std::ostream& out, std::ostream& err);
int run_share(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace ext
