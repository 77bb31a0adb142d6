// The greeting a server sends first on a channel, as its client reads it.
#include "rpc_greeting.h"

#include <cstdio>

#include "rpc_channel.h"
#include "rpc_wire.h"

namespace com::rpc {

// Each byte that has arrived is compared with the fixed head right away, so one wrong byte gives
// kForeign without waiting for more. With kGreetingSize 16, head is 9 bytes. Five matching bytes
// give kIncomplete. Eleven bytes expose the version at offsets 9 and 10, so another version is
// reported before the last 5 bytes arrive.
GreetingVerdict JudgeGreeting(std::string_view prmBytes, uint16_t* prmVersion) {
  // The bytes every greeting begins with: its length, its kind, the magic.
  const unsigned char head[] = {static_cast<unsigned char>(kGreetingSize - 4), 0, 0, 0, kHello,
                                static_cast<unsigned char>(kHelloMagic[0]), static_cast<unsigned char>(kHelloMagic[1]),
                                static_cast<unsigned char>(kHelloMagic[2]), static_cast<unsigned char>(kHelloMagic[3])};
  for (size_t i = 0; i < prmBytes.size() && i < sizeof head; ++i)
    if (static_cast<unsigned char>(prmBytes[i]) != head[i]) return GreetingVerdict::kForeign;
  if (prmBytes.size() < sizeof head + 2) return GreetingVerdict::kIncomplete;
  const uint16_t version = wire::GetU16(reinterpret_cast<const unsigned char*>(prmBytes.data()) + sizeof head);
  if (version != kProtocolVersion) {
    if (prmVersion != nullptr) *prmVersion = version;
    return GreetingVerdict::kOtherVersion;
  }
  return prmBytes.size() < kGreetingSize ? GreetingVerdict::kIncomplete : GreetingVerdict::kHello;
}

// Example: the bytes 'A', 0x01 and '\n' with prmMax 2 give A\x01... because the line feed lies
// past the limit. 0x7F counts as unprintable here and shows as \x7F.
std::string ShowBytes(std::string_view prmBytes, size_t prmMax) {
  std::string shown;
  for (size_t i = 0; i < prmBytes.size() && i < prmMax; ++i) {
    const unsigned char c = static_cast<unsigned char>(prmBytes[i]);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c == '\\') {
      shown += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      shown += static_cast<char>(c);
    } else {
      // "\xNN" takes 5 chars with its terminator, so 8 is enough.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    }
  }
  if (prmBytes.size() > prmMax) shown += "...";
  return shown;
}

}  // namespace com::rpc
