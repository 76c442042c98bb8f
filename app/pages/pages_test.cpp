/*
 * Checks the packed page table, its serving, the policy, the window grants and the identity
 * through the public interface. The expected side comes from elsewhere: the page folder on disk, a
 * digest computed here with libsodium, or literals typed out again. The table must therefore be
 * packed from the same state of the folder that the tests read. Some literals pin counts and the
 * version, so adding a page file or raising the version means changing them here too.
 */
#include "app/pages/pages.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/testing/support.h"

namespace fs = std::filesystem;

namespace {

fs::path ui_dir() {
  const char* dir = std::getenv("CORVANE_SOURCE_DIR");
  return fs::path(dir && *dir ? dir : ".") / "app" / "ui";
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Computed here on its own, so that a fault in the packer's hashing shows.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The macro counts the closing NUL: 32 digest bytes give 44 Base64 characters, so the buffer
  // holds 45.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

}  // namespace

TEST(Assets, TheTableHoldsExactlyTheFilesOfThePageFolder) {
  std::set<std::string> on_disk;
  for (const auto& item : fs::recursive_directory_iterator(ui_dir())) {
    if (item.is_regular_file()) on_disk.insert("/" + fs::relative(item.path(), ui_dir()).generic_string());
  }
  std::set<std::string> packed;
  // The set alone would swallow a key packed twice, so each insert must report a new element.
  for (const pages::Asset& a : pages::assets()) EXPECT_TRUE(packed.insert(std::string(a.key)).second) << a.key;
  EXPECT_EQ(packed, on_disk);
  EXPECT_EQ(pages::assets().size(), 38u);
}

TEST(Assets, EveryAssetIsServedWithTheBytesOfItsFile) {
  for (const pages::Asset& a : pages::assets()) {
    // The leading slash goes first: joined with an absolute path, std::filesystem would drop
    // ui_dir() and read from the root.
    std::string file = testing_support::read_file(ui_dir() / std::string(a.key.substr(1)));
    ASSERT_FALSE(file.empty()) << a.key;
    pages::Response r = pages::serve(a.key);
    EXPECT_EQ(r.status, 200) << a.key;
    EXPECT_EQ(r.body, file) << a.key;
    EXPECT_EQ(a.size, file.size()) << a.key;
  }
}

TEST(Assets, TextIsCarriedAtUnderAThirdOfItsSize) {
  std::size_t raw = 0, packed = 0;
  for (const pages::Asset& a : pages::assets()) {
    // PNG data is already compressed and would blur the ratio of the text files, so it is left out
    // of both sums.
    if (ends_with(a.key, ".png")) continue;
    raw += a.size;
    packed += a.packed_size;
  }
  EXPECT_LT(packed * 3, raw);
}

TEST(Assets, EachScriptHashIsTheSha256OfTheServedScript) {
  ASSERT_EQ(sodium_init() >= 0, true);
  // Built in table order and compared as vectors: the right hashes in another order fail too.
  std::vector<std::string> expected;
  for (const pages::Asset& a : pages::assets()) {
    if (ends_with(a.key, ".js")) expected.push_back(sha256_source(pages::serve(a.key).body));
  }
  ASSERT_EQ(expected.size(), 28u);
  std::vector<std::string> hashes(pages::script_hashes().begin(), pages::script_hashes().end());
  EXPECT_EQ(hashes, expected);
  // The opening quote with sha256- is 8 characters, the Base64 44 and the closing quote 1, which
  // makes 53.
  for (const std::string& h : hashes) EXPECT_EQ(h.size(), 53u) << h;
}

TEST(Policy, TheTextIsExactlyAsConfiguredWithTheHashesInScriptSrc) {
  std::string hashes;
  // Each hash brings its own leading space, so the list joins 'self' without a separator and an
  // empty list leaves the text intact.
  for (std::string_view h : pages::script_hashes()) hashes += " " + std::string(h);
  EXPECT_EQ(pages::policy(), "default-src 'none'; script-src 'self'" + hashes +
                                 "; style-src 'self'; img-src 'self' data:; connect-src 'none'; "
                                 "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
}

TEST(Serve, TypesAndThePolicyGoWithTheirFiles) {
  struct Case {
    const char* path;
    const char* type;
    bool policy;
  };
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8", true},
      {"/settings.html", "text/html; charset=utf-8", true},
      {"/popover.html", "text/html; charset=utf-8", true},
      {"/style.css", "text/css; charset=utf-8", false},
      {"/scene.css", "text/css; charset=utf-8", false},
      {"/common.js", "text/javascript; charset=utf-8", false},
      {"/export.js", "text/javascript; charset=utf-8", false},
      {"/icons/paper.png", "image/png", false},
  };
  for (const Case& c : cases) {
    pages::Response r = pages::serve(c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.type, c.type) << c.path;
    EXPECT_EQ(r.policy, c.policy ? pages::policy() : std::string_view()) << c.path;
  }
}

TEST(Serve, APathNotInTheTableIsNotFoundWithNothingRead) {
  // Near misses of real keys: the lookup must not fold case, strip a query or a slash, or resolve
  // dots. /icons/icon.png is the identity's icon, which is not in the table.
  const char* cases[] = {"",           "/",          "index.html",          "/INDEX.html",      "/index.html?x=1",
                         "/index.html/", "//index.html", "/../CMakeLists.txt", "/icons",          "/icons/",
                         "/icons/icon.png", "/pages.h",  "/app/ui/index.html",  "/index.htm",      "/common.js\n"};
  for (const char* path : cases) {
    pages::Response r = pages::serve(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_TRUE(r.body.empty()) << path;
    EXPECT_TRUE(r.type.empty()) << path;
    EXPECT_TRUE(r.policy.empty()) << path;
  }
  // The length is given so that the NUL stays in: 11 characters of a real key plus one make 12,
  // and a plain C string would ask for the valid /index.html.
  std::string with_nul("/index.html\0", 12);
  EXPECT_EQ(pages::serve(with_nul).status, 404);
}

TEST(Pages, EachWindowHasItsPageWithNoInlineScript) {
  for (const pages::Page& p : pages::kPages) {
    pages::Response r = pages::serve(p.key);
    ASSERT_EQ(r.status, 200) << p.key;
    // Every script element names its file; none carries code of its own.
    std::size_t at = 0;
    while ((at = r.body.find("<script", at)) != std::string::npos) {
      std::size_t close = r.body.find("</script>", at);
      ASSERT_NE(close, std::string::npos);
      // The piece stops just before the closing tag, so with nothing between the tags its last
      // character is the '>' of the opening one; even a line break there fails.
      std::string element = r.body.substr(at, close - at);
      EXPECT_NE(element.find(" src=\""), std::string::npos) << p.key << ": " << element;
      EXPECT_EQ(element.back(), '>') << p.key << ": " << element;
      at = close;
    }
  }
}

TEST(WindowOps, EachWindowIsGrantedOnlyItsOperations) {
  struct Case {
    const char* op;
    bool main, popover, settings;
  };
  // The grants are typed out again, so a change to them has to be made in both places. The last
  // rows are names no window holds, near misses in case, spacing and dash among them.
  const Case cases[] = {
      {"listen", true, true, true},           {"unlisten", true, true, true},
      {"start_dragging", true, true, false},  {"toggle_maximize", true, true, false},
      {"close", false, false, true},          {"set_title", false, false, true},
      {"minimize", false, false, false},      {"set_size", false, false, false},
      {"Close", false, false, false},         {"close ", false, false, false},
      {"", false, false, false},              {"start-dragging", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pages::granted("main", c.op), c.main) << c.op;
    EXPECT_EQ(pages::granted("popover", c.op), c.popover) << c.op;
    EXPECT_EQ(pages::granted("settings", c.op), c.settings) << c.op;
    for (const char* window : {"", "Main", "other", "settings "}) {
      EXPECT_FALSE(pages::granted(window, c.op)) << window << " " << c.op;
    }
  }
  EXPECT_EQ(std::size(pages::kWindowOps), 6u);
}

TEST(Identity, NamesTheAppAndItsVersion) {
  const pages::Identity& id = pages::identity();
  EXPECT_EQ(id.product, "Corvane");
  EXPECT_EQ(id.version, "1.0.1");
  EXPECT_EQ(id.package, "corvane-app");
  EXPECT_EQ(id.icon, "icons/icon.png");
  // The bundle id is a build setting, so only its ending is fixed.
  EXPECT_TRUE(ends_with(id.bundle_id, ".corvane")) << id.bundle_id;
}
