// Runs under scripts/with-display (an X server of its own).
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <string>

#include "shim/cv.h"

namespace {

// Drives the shim's C functions against real GTK windows and reads the result back through GTK's
// getters. An icon change is only queued by the call, so the icon test runs flush() to dispatch
// what is pending before it looks; the other calls take effect at once. Default icons are state of
// the whole process, shared by the tests here.
class Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
  static void flush() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
};

// A PNG image of one red pixel, made by the pixbuf library itself.
std::string png_bytes(int size) {
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, size, size);
  gdk_pixbuf_fill(image, 0xff0000ff);
  gchar* buffer = nullptr;
  gsize length = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(image, &buffer, &length, "png", nullptr, nullptr));
  // Built with the length, because PNG data contains zero bytes.
  std::string bytes(buffer, length);
  g_free(buffer);
  g_object_unref(image);
  return bytes;
}

int default_icon_width() {
  GList* icons = gtk_window_get_default_icon_list();
  const int width = icons ? gdk_pixbuf_get_width(GDK_PIXBUF(icons->data)) : 0;
  g_list_free(icons);
  return width;
}

TEST_F(Window, DockIconSetsEveryWindowsIconAndNoPngRestoresTheAppsOwn) {
  // The app's own icon, set before any change: five pixels wide.
  {
    // Has to be set before the first icon change is applied, since that is when the shim remembers
    // the defaults it later restores. Widths 5 and 7 tell the app's icon from the new one.
    GdkPixbuf* own = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 5, 5);
    gtk_window_set_default_icon(own);
    g_object_unref(own);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const std::string image = png_bytes(7);
  cv_dock_icon(reinterpret_cast<const uint8_t*>(image.data()), static_cast<intptr_t>(image.size()));
  // Applied on the main thread, after the call returned.
  EXPECT_EQ(gtk_window_get_icon(GTK_WINDOW(window)), nullptr);
  flush();
  ASSERT_NE(gtk_window_get_icon(GTK_WINDOW(window)), nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(gtk_window_get_icon(GTK_WINDOW(window))), 7);
  EXPECT_EQ(default_icon_width(), 7);

  const std::string jpeg_like = "\xff\xd8\xff\xe0 not a png";
  // Still starts with the 8-byte PNG signature, so it passes that check and fails only in the
  // loader, while jpeg_like is turned away at the signature.
  const std::string broken_png = image.substr(0, 20);
  const struct {
    const char* what;
    const uint8_t* bytes;
    intptr_t length;
  } restores[] = {
      {"null", nullptr, 0},
      {"zero length", reinterpret_cast<const uint8_t*>(image.data()), 0},
      {"negative length", reinterpret_cast<const uint8_t*>(image.data()), -5},
      {"not a png", reinterpret_cast<const uint8_t*>(jpeg_like.data()), static_cast<intptr_t>(jpeg_like.size())},
      {"a broken png", reinterpret_cast<const uint8_t*>(broken_png.data()), static_cast<intptr_t>(broken_png.size())},
  };
  for (const auto& r : restores) {
    // Puts the 7 pixel icon back first, so each case has to restore the 5 itself and can't pass on
    // the previous one's result.
    cv_dock_icon(reinterpret_cast<const uint8_t*>(image.data()), static_cast<intptr_t>(image.size()));
    flush();
    cv_dock_icon(r.bytes, r.length);
    flush();
    EXPECT_EQ(gtk_window_get_icon(GTK_WINDOW(window)), nullptr) << r.what;
    EXPECT_EQ(default_icon_width(), 5) << r.what;
  }
  gtk_widget_destroy(window);
}

// cv_over_fullscreen aborts off the main thread or for anything but a GtkWindow, so it gets a real
// toplevel here; it sets the hints before returning, so no flush is needed.
TEST_F(Window, OverFullscreenKeepsAboveWithoutATaskbarEntry) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  cv_over_fullscreen(window);
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(window)));
  EXPECT_TRUE(gtk_window_get_skip_pager_hint(GTK_WINDOW(window)));
  gtk_widget_destroy(window);
}

// Starting twice must be harmless, and cv_updates_auto answers -1 even after a value was set, as
// none is stored.
TEST_F(Window, WidgetsAndUpdatesAreAbsent) {
  cv_reload_widgets();
  EXPECT_FALSE(cv_updates_available());
  cv_updates_start();
  cv_updates_start();
  cv_updates_check();
  EXPECT_EQ(cv_updates_auto(), -1);
  cv_updates_set_auto(false);
  EXPECT_EQ(cv_updates_auto(), -1);
}

}  // namespace
