/*
 * Asks the user for a folder and returns its path to C callers as a heap string, or null. Panel
 * text is built on the calling thread; choose() then hops to the main thread, where the dialog
 * from set_dialog, or GTK's chooser if none is set, gives the answer. The caller blocks until that
 * hop has run or failed.
 */
#include "shim/folder.h"

#include <gtk/gtk.h>

#include <cstring>
#include <mutex>

#include "core/base/l10n.h"
#include "shim/cv.h"
#include "shim/hop.h"

namespace shim::folder {
namespace {

// Main thread only, like every GTK call below.
Dialog g_dialog;

GtkWindow* active_window() {
  // The caller owns the list but not the windows in it, so only the list is freed.
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* active = nullptr;
  for (GList* w = windows; w && !active; w = w->next)
    if (gtk_window_is_active(GTK_WINDOW(w->data))) active = GTK_WINDOW(w->data);
  g_list_free(windows);
  return active;
}

std::optional<std::string> system_dialog(const Panel& panel) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      panel.title.c_str(), active_window(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, panel.accept.c_str(), nullptr);
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  std::optional<std::string> chosen;
  // This spins a nested main loop, so other main-thread sources can run while the dialog is open.
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    // The file name in the file system's own bytes, not percent-encoded.
    if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      chosen = path;
      g_free(path);
    }
  }
  g_object_unref(chooser);
  return chosen;
}

}  // namespace

void set_dialog(Dialog dialog) {
  hop([&] { g_dialog = std::move(dialog); });
}

Panel panel() {
  return {l10n::fill("Choose where the export goes. Corvane makes a new folder there."), l10n::fill("Export")};
}

Panel sync_panel() {
  return {l10n::fill("Choose the folder to sync through. Your other devices need to reach it too."),
          l10n::fill("Sync Here")};
}

namespace {

char* choose(const Panel& shown) {
  std::optional<std::string> chosen;
  shim::hop([&] { chosen = g_dialog ? g_dialog(shown) : system_dialog(shown); });
  // Null means cancelled or a hop refused by quitting. The copy comes from malloc, so the receiver
  // releases it with free().
  return chosen ? ::strdup(chosen->c_str()) : nullptr;
}

}  // namespace

}  // namespace shim::folder

extern "C" char* cv_choose_folder(void) { return shim::folder::choose(shim::folder::panel()); }

extern "C" char* cv_choose_sync_folder(void) { return shim::folder::choose(shim::folder::sync_panel()); }
