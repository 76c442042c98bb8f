// What nearly every test program includes, compiled once for all of them:
// the test framework, the JSON library and the standard headers around
// them. Each test still includes what it uses; this only saves the parsing.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "core/base/json_once.h"
