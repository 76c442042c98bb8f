// Page files and the message table through the host program: what the
// browser harness fulfils its requests with is what the app serves.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/pages/pages.h"
#include "app/testing/transcript.h"
#include "core/base/l10n.h"
#include "core/testing/pipe.h"
#include "core/testing/support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Pipe;
using testing_support::TempDir;

using app::host::host_program;

// The buffer starts as long as the text, which is more than enough since four characters give at
// most three bytes, and is cut to the decoded size at the end.
std::string unbase64(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t size = 0;
  // No characters are set to be ignored and no end pointer is passed, so a stray character
  // anywhere makes the decoding fail.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return "(not Base64)";
  }
  out.resize(size);
  return out;
}

// A missing line, text that is not JSON and an error answer all become null, so the callers need
// only one check.
nlohmann::json ok_of(const std::optional<std::string>& line) {
  if (!line) return nullptr;
  auto j = nlohmann::json::parse(*line, nullptr, false);
  return j.is_object() && j.contains("ok") ? j["ok"] : nlohmann::json(nullptr);
}

TEST(PagesHost, EveryAssetComesWithTheBytesTypeAndPolicyTheAppServes) {
  TempDir tmp;
  Pipe host({host_program().string(), "--db", (tmp / "corvane.sqlite").string()}, {{"CORVANE_LANG", "en"}});
  int id = 0;
  for (const pages::Asset& a : pages::assets()) {
    nlohmann::json ask = {{"id", ++id}, {"host", "asset"}, {"path", a.key}};
    ASSERT_TRUE(host.send(ask.dump()));
    nlohmann::json got = ok_of(host.line());
    // Served inside the test process, to compare with what the host process sent for the same key.
    pages::Response want = pages::serve(a.key);
    ASSERT_TRUE(got.is_object()) << a.key;
    EXPECT_EQ(got["status"], 200) << a.key;
    EXPECT_EQ(got["headers"]["Content-Type"], want.type) << a.key;
    // Without a policy the header must be absent, not present and empty.
    if (want.policy.empty()) {
      EXPECT_FALSE(got["headers"].contains("Content-Security-Policy")) << a.key;
    } else {
      EXPECT_EQ(got["headers"]["Content-Security-Policy"], want.policy) << a.key;
    }
    EXPECT_EQ(unbase64(got["body"].get<std::string>()), want.body) << a.key;
  }
}

TEST(PagesHost, TheMessageTableIsTheOneOfTheHostsLanguage) {
  for (const char* lang : {"en", "pl", "de"}) {
    TempDir tmp;
    Pipe host({host_program().string(), "--db", (tmp / "corvane.sqlite").string()}, {{"CORVANE_LANG", lang}});
    ASSERT_TRUE(host.send(R"({"id":1,"host":"l10n"})"));
    nlohmann::json got = ok_of(host.line());
    // The host got its language from the environment; the test's own table must be switched to the
    // same one before the two are compared.
    testing_support::LangScope scope(l10n::Lang::of(lang));
    EXPECT_EQ(got, nlohmann::json(l10n::table())) << lang;
    EXPECT_EQ(got["lang"], lang);
  }
}

}  // namespace
