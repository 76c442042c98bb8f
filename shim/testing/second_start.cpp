// A second start of an app: registers under the application id given in
// CORVANE_APP_ID and, finding the first start on the session bus, hands it
// its command line and standard input, then ends with the status the first
// start answers. Used by the tests of text handed to the running app.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>

namespace {

int on_command_line(GApplication*, GApplicationCommandLine*, gpointer) {
  // Reached only when no first start was running.
  std::fputs("second_start: no running app\n", stderr);
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  const char* id = std::getenv("CORVANE_APP_ID");
  if (!id) return 2;
  GApplication* app = g_application_new(id, G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), nullptr);
  const int status = g_application_run(app, argc, argv);
  g_object_unref(app);
  return status;
}
