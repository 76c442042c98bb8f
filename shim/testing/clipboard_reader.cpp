// Another program reading the clipboard, as a paste or a clipboard history
// would: prints the clipboard's text ("(empty)" when none) and its password
// managers' hint ("(none)" when not offered), one per line.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 2;
  GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gchar* text = gtk_clipboard_wait_for_text(board);
  std::printf("%s\n", text ? text : "(empty)");
  g_free(text);
  GtkSelectionData* data = gtk_clipboard_wait_for_contents(board, gdk_atom_intern("x-kde-passwordManagerHint", FALSE));
  std::string hint = "(none)";
  if (data) {
    gint length = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
    if (bytes && length >= 0) hint.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    gtk_selection_data_free(data);
  }
  std::printf("%s\n", hint.c_str());
  return 0;
}
