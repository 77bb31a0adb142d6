// The greeting a server sends first on a channel, as its client reads it:
// which bytes make one, and how bytes that make none are shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace com::rpc {

// The greeting's frame: its length (12), kHello, the magic "ZEPC", the
// protocol version, the server's process id and its apartment flag.
inline constexpr size_t kGreetingSize = 4 + 1 + 4 + 2 + 4 + 1;

enum class GreetingVerdict {
  kIncomplete,    // so far the bytes begin a greeting
  kHello,         // a whole greeting of this protocol version
  kOtherVersion,  // a greeting of another protocol version
  kForeign,       // a byte that no greeting holds there: output of something else
};

// Judges the first bytes a client read from the program it started, as soon
// as one byte tells. With kOtherVersion, *prmVersion is the version given.
GreetingVerdict JudgeGreeting(std::string_view prmBytes, uint16_t* prmVersion);

// Bytes as an operator reads them in a one-line message: printable ASCII as
// it is, a line feed, carriage return, tab and backslash escaped ("\n"),
// any other byte as "\xNN"; at most prmMax bytes, then "...".
std::string ShowBytes(std::string_view prmBytes, size_t prmMax);

}  // namespace com::rpc
