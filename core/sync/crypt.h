// Identifiers and random bytes for sync.
//
// The sync subsystem lives in corvane::sync rather than a global `sync`:
// the C library declares a global function sync(), which a namespace of the
// same name would collide with in any file that sees <unistd.h>.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/error.h"

namespace corvane::sync::crypt {

// A stable identifier of 24 lower-case hexadecimal characters: the first 12
// bytes of SHA-256 over the parts, each preceded by its byte length as an
// unsigned 64-bit little-endian number (so "a","bc" and "ab","c" differ).
std::string derived_id(std::span<const std::string_view> parts);
std::string derived_id(std::initializer_list<std::string_view> parts);

// `n` bytes from the system's entropy source in one request.
store::Result<std::vector<std::uint8_t>> random_bytes(std::size_t n);
// Bytes as lower-case hexadecimal.
std::string hex(std::span<const std::uint8_t> bytes);

}  // namespace corvane::sync::crypt
