// Makes the app's icon at the sizes the icon theme looks for first, each
// scaled down from the one drawing at 512 by 512 (so every size is that
// art): make_icons SOURCE.png FOLDER NAME SIZE... writes
// FOLDER/SIZExSIZE/apps/NAME.png.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool make_folders(const std::string& path) {
  for (std::size_t at = 1; at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string part = path.substr(0, path.find('/', at));
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (path.find('/', at) == std::string::npos) break;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "Use: make_icons SOURCE.png FOLDER NAME SIZE...\n");
    return 2;
  }
  GError* error = nullptr;
  GdkPixbuf* source = gdk_pixbuf_new_from_file(argv[1], &error);
  if (!source) {
    std::fprintf(stderr, "make_icons: %s: %s\n", argv[1], error->message);
    return 1;
  }
  for (int i = 4; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size < 1 || size > gdk_pixbuf_get_width(source)) {
      std::fprintf(stderr, "make_icons: %s is not a size to scale down to\n", argv[i]);
      return 2;
    }
    const std::string n = std::to_string(size);
    const std::string folder = std::string(argv[2]) + "/" + n + "x" + n + "/apps";
    if (!make_folders(folder)) {
      std::perror(folder.c_str());
      return 1;
    }
    // Hyperbolic filtering keeps the edges of the small sizes clean.
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_HYPER);
    const std::string file = folder + "/" + argv[3] + ".png";
    const bool saved = scaled && gdk_pixbuf_save(scaled, file.c_str(), "png", &error, nullptr);
    if (scaled) g_object_unref(scaled);
    if (!saved) {
      std::fprintf(stderr, "make_icons: %s: %s\n", file.c_str(), error ? error->message : "cannot scale");
      return 1;
    }
  }
  g_object_unref(source);
  return 0;
}
