// The main window's picture of a fixed page, against a golden PNG, with
// room for small differences in how text is smoothed. Runs under
// scripts/with-display. CORVANE_WRITE_GOLDEN=1 writes the golden picture
// from this run instead (look at it before keeping it).
#include <cairo.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "app/desktop/testing/driven.h"
#include "core/testing/support.h"

namespace {

using desktop_testing::Driven;
using testing_support::TempDir;
namespace fs = std::filesystem;

struct Difference {
  bool same_size = false;
  double far_share = 1;  // share of pixels whose channels differ by more than 48
};

Difference compare(const fs::path& a, const fs::path& b) {
  cairo_surface_t* x = cairo_image_surface_create_from_png(a.c_str());
  cairo_surface_t* y = cairo_image_surface_create_from_png(b.c_str());
  Difference d;
  const int w = cairo_image_surface_get_width(x), h = cairo_image_surface_get_height(x);
  d.same_size = cairo_surface_status(x) == CAIRO_STATUS_SUCCESS && cairo_surface_status(y) == CAIRO_STATUS_SUCCESS &&
                w == cairo_image_surface_get_width(y) && h == cairo_image_surface_get_height(y) && w > 0 && h > 0;
  if (d.same_size) {
    cairo_surface_flush(x);
    cairo_surface_flush(y);
    long far = 0;
    for (int row = 0; row < h; ++row) {
      const auto* p = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(x) + row * cairo_image_surface_get_stride(x));
      const auto* q = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(y) + row * cairo_image_surface_get_stride(y));
      for (int col = 0; col < w; ++col) {
        int most = 0;
        for (int shift = 0; shift < 32; shift += 8) {
          const int u = int((p[col] >> shift) & 0xff), v = int((q[col] >> shift) & 0xff);
          most = std::max(most, std::abs(u - v));
        }
        if (most > 48) ++far;
      }
    }
    d.far_share = double(far) / (double(w) * h);
  }
  cairo_surface_destroy(x);
  cairo_surface_destroy(y);
  return d;
}

TEST(Picture, TheMainWindowShowsAPageAsTheGoldenPictureDoes) {
  TempDir dir;
  Driven app(dir.path(), {{"CORVANE_TEST_PAGES", "1"}});
  ASSERT_TRUE(app.loaded("main")) << app.end_and_tell();
  // The first paint is in once the page's fonts are ready and two frames
  // have been drawn since.
  const auto painted = app.js(
      "await document.fonts.ready;"
      "for (let i = 0; i < 2; ++i) await new Promise((r) => requestAnimationFrame(r));"
      "return 1");
  ASSERT_TRUE(painted.contains("ok")) << painted;
  const fs::path shot = dir / "main.png";
  auto answer = app.ask({{"op", "snapshot"}, {"window", "main"}, {"path", shot.string()}});
  ASSERT_TRUE(answer.contains("ok")) << answer;
  const fs::path golden = fs::path(std::getenv("CORVANE_SOURCE_DIR")) / "app/desktop/testing/golden/main.png";
  const char* write = std::getenv("CORVANE_WRITE_GOLDEN");
  if (write && std::string(write) == "1") fs::copy_file(shot, golden, fs::copy_options::overwrite_existing);
  Difference d = compare(shot, golden);
  if (!d.same_size || d.far_share > 0.01) {
    const fs::path kept = fs::temp_directory_path() / "corvane-picture-main.png";
    fs::copy_file(shot, kept, fs::copy_options::overwrite_existing);
    ADD_FAILURE() << "the picture differs from " << golden << " (same size: " << d.same_size
                  << ", far pixels: " << d.far_share * 100 << "%); this run's is in " << kept;
  }
  app.kill(SIGTERM);
  EXPECT_EQ(app.finish().status, 0);
}

}  // namespace
