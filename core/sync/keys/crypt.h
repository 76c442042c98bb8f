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

#include "core/base/error.h"

namespace corvane::sync::crypt {

// A stable identifier of 24 lower-case hexadecimal characters: the first 12
// bytes of SHA-256 over the parts, each preceded by its byte length as an
// unsigned 64-bit little-endian number (so "a","bc" and "ab","c" differ).
std::string derived_id(std::span<const std::string_view> parts);
std::string derived_id(std::initializer_list<std::string_view> parts);

// `n` bytes from the system's random source (sync asks for 8, 12, 16 and
// 32); "The system has no random numbers to give." when the source fails.
store::Result<std::vector<std::uint8_t>> random_bytes(std::size_t n);
// Fills `out` from the same source, for key material kept in a buffer of
// the caller's.
store::Status random_fill(std::span<std::uint8_t> out);

// The system call behind the random source, with getrandom's contract.
// Tests replace it to see interruptions and failures; nullptr restores
// getrandom.
using RandomSource = long (*)(void* buffer, std::size_t size, unsigned flags);
void set_random_source_for_testing(RandomSource source);
// Bytes as lower-case hexadecimal.
std::string hex(std::span<const std::uint8_t> bytes);

}  // namespace corvane::sync::crypt
