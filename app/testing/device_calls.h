// What the sync command tests ask of a device besides running a command:
// an answer read as JSON, a set of recovery words, a task added to and
// looked for on one fixed day. A device derives from DeviceCalls<Itself>
// and has `app::Answer run(const std::string&, nlohmann::json)`.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/dispatch.h"

namespace app::testing {

template <class Device>
struct DeviceCalls {
  nlohmann::json view(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.text;
    return a.ok ? nlohmann::json::parse(a.text) : nlohmann::json();
  }
  std::string words(const std::string& cmd) { return nlohmann::json::parse(call(cmd).text).template get<std::string>(); }
  void add(const std::string& text) { ASSERT_TRUE(call("add", {{"date", kDay}, {"text", text}}).ok); }
  bool shows(const std::string& text) { return call("day", {{"date", kDay}}).text.find(text) != std::string::npos; }

 private:
  static constexpr const char* kDay = "2026-03-02";
  app::Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return static_cast<Device&>(*this).run(name, std::move(args));
  }
};

}  // namespace app::testing
