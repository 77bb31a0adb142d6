// Little-endian integers, GUIDs and texts in the byte strings of the channel.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "comrt/guid.h"

namespace com::rpc::wire {

// The low byte goes first: PutU16 of 0x1234 appends 0x34, then 0x12.
inline void PutU16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
// Example: PutU32 of 0x01020304 appends the bytes 04 03 02 01.
inline void PutU32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void PutU64(std::string& s, uint64_t v) {
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// This overwrites four bytes already in s, so at + 4 must not exceed s.size().
inline void PutU32At(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void PutU64At(std::string& s, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// The bytes promote to int before the shift, so the high byte keeps its bits.
inline uint16_t GetU16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
// The low word comes first, as PutU64 writes it.
inline uint64_t GetU64(const unsigned char* p) {
  return static_cast<uint64_t>(GetU32(p)) | (static_cast<uint64_t>(GetU32(p + 4)) << 32);
}

// A GUID: Data1, Data2, Data3 little-endian, then the 8 bytes of Data4.
inline void PutGuid(std::string& s, const GUID& g) {
  PutU32(s, g.Data1);
  PutU16(s, g.Data2);
  PutU16(s, g.Data3);
  s.append(reinterpret_cast<const char*>(g.Data4), 8);
}
// This overwrites the 16 bytes at at with the same layout that PutGuid appends.
inline void PutGuidAt(std::string& s, size_t at, const GUID& g) {
  std::string t;
  PutGuid(t, g);
  s.replace(at, 16, t);
}
// This reads 16 bytes and is the inverse of PutGuid.
inline GUID GetGuid(const unsigned char* p) {
  GUID g;
  g.Data1 = GetU32(p);
  g.Data2 = GetU16(p + 4);
  g.Data3 = GetU16(p + 6);
  std::memcpy(g.Data4, p + 8, 8);
  return g;
}

// A text: u32 length and the UTF-8 bytes.
inline void PutText(std::string& s, std::string_view t) {
  // This is the same layout Writer::Bytes uses: a u32 length, then the bytes.
  PutU32(s, static_cast<uint32_t>(t.size()));
  s.append(t.data(), t.size());
}

}  // namespace com::rpc::wire
