// corvane-app-driven: the desktop app with its test control socket.
#include "app/desktop/app.h"
#include "app/desktop/control.h"

int main(int argc, char** argv) {
  app::desktop::Hooks hooks;
  hooks.ready = app::desktop::start_control;
  return app::desktop::app_main(argc, argv, hooks);
}
