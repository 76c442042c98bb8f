// The main of a test program that holds the tests of several files. With
// --corvane_test_file=NAME.cpp it runs only the tests written in NAME.cpp,
// as that file's own program would, so that CTest still runs and names
// each file's tests on their own; it fails when the program holds no test
// of that file, so a test that lost its file cannot pass by running
// nothing. A --gtest_filter given as well narrows the file's tests.
// Without the flag it runs every test, as GoogleTest's own main does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// GoogleTest's patterns: '*' any run of characters, '?' any one.
bool glob(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0, star = std::string_view::npos, from = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      from = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++from;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool any_of(std::string_view patterns, std::string_view name) {
  while (true) {
    const auto colon = patterns.find(':');
    if (glob(patterns.substr(0, colon), name)) return true;
    if (colon == std::string_view::npos) return false;
    patterns.remove_prefix(colon + 1);
  }
}

// GoogleTest's filter: patterns to run, then after '-' patterns to leave.
bool passes(std::string_view filter, std::string_view name) {
  const auto dash = filter.find('-');
  const std::string_view positive = dash == std::string_view::npos ? filter : filter.substr(0, dash);
  const bool in = positive.empty() || any_of(positive, name);
  return in && (dash == std::string_view::npos || !any_of(filter.substr(dash + 1), name));
}

std::string_view base_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  constexpr std::string_view kFlag = "--corvane_test_file=";
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(kFlag)) file = arg.substr(kFlag.size());
  }
  if (!file.empty()) {
    const std::string given = GTEST_FLAG_GET(filter);
    std::string filter;
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
      const testing::TestSuite& suite = *unit.GetTestSuite(i);
      for (int j = 0; j < suite.total_test_count(); ++j) {
        const testing::TestInfo& info = *suite.GetTestInfo(j);
        const std::string name = std::string(suite.name()) + "." + info.name();
        if (base_name(info.file()) != file || !passes(given, name)) continue;
        if (!filter.empty()) filter += ':';
        filter += name;
      }
    }
    if (filter.empty()) {
      std::fprintf(stderr, "this program holds no test of %s that the filter lets through\n", file.c_str());
      return 1;
    }
    GTEST_FLAG_SET(filter, filter);
  }
  return RUN_ALL_TESTS();
}
