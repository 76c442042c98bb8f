/*
 * Words the failure once, writes it to standard error whether or not a display exists, then
 * repeats it in a modal dialog where GTK can start.
 */
#include "app/desktop/alert.h"

#include <gtk/gtk.h>

#include <cstdio>

#include "core/base/l10n.h"

namespace app::desktop {

int startup_failure(const std::string& e) {
  const std::string title = l10n::fill("Corvane can't start");
  const std::string message = l10n::fill("Corvane could not open its database, so it did not start. {e}", {{"e", e}});
  std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
  // Unlike gtk_init, this returns false without a display instead of ending the process.
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  // "%s": the texts are shown as they are, quotes and all.
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Corvane");
  // Runs its own main loop until the user answers, so no application loop is needed yet.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return 1;
}

}  // namespace app::desktop
