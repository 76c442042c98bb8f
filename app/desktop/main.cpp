// corvane-app: the desktop app.
#include "app/desktop/app.h"

int main(int argc, char** argv) { return app::desktop::app_main(argc, argv); }
