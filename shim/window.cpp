// The windows' icon and the popover's place above other windows.
#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "shim/cv.h"
#include "shim/hop.h"

namespace {

bool png(const std::string& bytes) {
  static constexpr char signature[] = "\x89PNG\r\n\x1a\n";
  return bytes.size() > 8 && std::memcmp(bytes.data(), signature, 8) == 0;
}

// The image in `bytes` when it is a PNG image the loader reads; a new
// reference, or nullptr.
GdkPixbuf* read_png(const std::string& bytes) {
  if (!png(bytes)) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* image = nullptr;
  const bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  if (gdk_pixbuf_loader_close(loader, nullptr) && ok) {
    image = gdk_pixbuf_loader_get_pixbuf(loader);
    if (image) g_object_ref(image);
  }
  g_object_unref(loader);
  return image;
}

// The default icons as the app set them before the first change, so that
// "no image" brings them back: a list of images (each kept by a reference
// of ours, since GTK drops its own when the default changes) or a name in
// the icon theme.
struct OwnIcons {
  GList* images;
  char* name;
};

const OwnIcons& own_icons() {
  static const OwnIcons icons = [] {
    GList* theirs = gtk_window_get_default_icon_list();
    GList* images = g_list_copy_deep(
        theirs, [](gconstpointer p, gpointer) -> gpointer { return g_object_ref(const_cast<gpointer>(p)); }, nullptr);
    g_list_free(theirs);
    const char* name = gtk_window_get_default_icon_name();
    return OwnIcons{images, name ? g_strdup(name) : nullptr};
  }();
  return icons;
}

void apply_icon(const std::string& bytes) {
  const OwnIcons& own = own_icons();
  GdkPixbuf* image = read_png(bytes);
  if (image) {
    gtk_window_set_default_icon(image);
  } else if (own.images || !own.name) {
    gtk_window_set_default_icon_list(own.images);
  } else {
    gtk_window_set_default_icon_list(nullptr);
    gtk_window_set_default_icon_name(own.name);
  }
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) gtk_window_set_icon(GTK_WINDOW(w->data), image);
  g_list_free(windows);
  if (image) g_object_unref(image);
}

}  // namespace

extern "C" {

void cv_reload_widgets(void) {}

void cv_dock_icon(const uint8_t* bytes, intptr_t length) {
  std::string copy;
  if (bytes && length > 0) copy.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  shim::hop_later([copy = std::move(copy)] { apply_icon(copy); });
}

void cv_over_fullscreen(void* window) {
  // A programming error, not a condition: the app calls it from its setup.
  if (!shim::on_main_thread() || !GTK_IS_WINDOW(window)) std::abort();
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_keep_above(w, TRUE);
  gtk_window_stick(w);
  gtk_window_set_skip_taskbar_hint(w, TRUE);
  gtk_window_set_skip_pager_hint(w, TRUE);
}

}
