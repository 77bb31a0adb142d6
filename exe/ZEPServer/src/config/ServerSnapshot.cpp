// ServerCfg snapshot stream and row transfer.
#include "ServerSnapshot.h"

#include <cstring>

#include "MessageManager.h"
#include "ZEPStatus.h"
#include "mvcore/MVDebug.h"

namespace ServerCfg {

// ------------------------------------------------------------- SnapshotStream

SnapshotStream::SnapshotStream(const void* prmBytes, std::size_t prmSize) {
  // prmBytes is not read when prmSize is 0, so an empty source makes an empty stream whatever
  // pointer it comes with.
  if (prmSize > 0) {
    const auto* p = static_cast<const unsigned char*>(prmBytes);
    bytes.assign(p, p + prmSize);
  }
}

void SnapshotStream::WriteInt(std::int64_t prmValue) {
  const auto u = static_cast<std::uint64_t>(prmValue);
  // Byte i holds bits 8i to 8i+7 (little-endian): 258 writes 02 01 then six zero bytes, and -1
  // writes eight 0xFF bytes, since the shift works on the unsigned copy.
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<unsigned char>(u >> (8 * i)));
}

void SnapshotStream::WriteFloat(double prmValue) {
  std::uint64_t u;
  static_assert(sizeof u == sizeof prmValue, "a double has 64 bits");
  // The double's bits are copied unchanged and ReadFloat copies them back, so NaN, infinities and
  // -0.0 come back as they were written.
  std::memcpy(&u, &prmValue, sizeof u);
  WriteInt(static_cast<std::int64_t>(u));
}

void SnapshotStream::WriteText(const std::string& prmText) {
  // The length goes first as a 64-bit integer, then the raw bytes with no terminator: "ab" writes
  // 02 and seven zero bytes, then 'a' and 'b'.
  WriteInt(static_cast<std::int64_t>(prmText.size()));
  bytes.insert(bytes.end(), prmText.begin(), prmText.end());
}

bool SnapshotStream::PeekInt(std::int64_t& prmValue) const {
  // Checked before any byte is indexed, so a stream with fewer than eight bytes left is never read
  // past its end.
  if (Left() < 8) return false;
  std::uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u |= static_cast<std::uint64_t>(bytes[readPos + i]) << (8 * i);
  prmValue = static_cast<std::int64_t>(u);
  return true;
}

bool SnapshotStream::ReadInt(std::int64_t& prmValue) {
  // readPos moves only after the whole integer was there, so a failed read takes nothing.
  if (!PeekInt(prmValue)) return false;
  readPos += 8;
  return true;
}

bool SnapshotStream::ReadFloat(double& prmValue) {
  std::int64_t i;
  if (!ReadInt(i)) return false;
  const auto u = static_cast<std::uint64_t>(i);
  std::memcpy(&prmValue, &u, sizeof prmValue);
  return true;
}

bool SnapshotStream::ReadText(std::string& prmText) {
  std::int64_t size;
  // Peeked, not read, so a refused length leaves readPos where it was; PeekInt has made sure that
  // at least eight bytes are left, so Left() - 8 below cannot wrap.
  if (!PeekInt(size)) return false;
  // Compared as unsigned against what is left after the length itself, so
  // a negative or huge length is refused before anything is allocated.
  if (size < 0 || static_cast<std::uint64_t>(size) > Left() - 8) return false;
  readPos += 8;
  const auto* p = reinterpret_cast<const char*>(bytes.data() + readPos);
  prmText.assign(p, static_cast<std::size_t>(size));
  readPos += static_cast<std::size_t>(size);
  return true;
}

// ------------------------------------------------------------------ ALStream

namespace {

[[noreturn]] void ThrowDamaged(const char* prmWhere) {
  throw ServerStatus(ZEP::Fatal, __FILE__, __LINE__, ServerMsg::SnapshotDamaged, prmWhere);
}

void WriteValue(SnapshotStream& prmStream, const ZEPData& prmValue) {
  switch (prmValue.GetType()) {
    case ZEP::Boolean:
      prmStream.WriteInt(ZEP::Boolean);
      // Any non-zero value is written as 1, so ReadValue, which accepts only 0 or 1, reads back
      // every Boolean this writes.
      prmStream.WriteInt(prmValue.AsInteger() != 0 ? 1 : 0);
      return;
    case ZEP::Integer:
    case ZEP::DateTime:
    case ZEP::Duration:
    case ZEP::ValueList:
      // The value's own type is written, not Integer, so the reader rebuilds a DateTime, Duration
      // or ValueList with its kind.
      prmStream.WriteInt(prmValue.GetType());
      prmStream.WriteInt(prmValue.AsInteger());
      return;
    case ZEP::Float:
      prmStream.WriteInt(ZEP::Float);
      prmStream.WriteFloat(prmValue.AsFloat());
      return;
    case ZEP::String:
      prmStream.WriteInt(ZEP::String);
      prmStream.WriteText(prmValue.AsString());
      return;
    case ZEP::Null:
      prmStream.WriteInt(ZEP::Null);
      return;
    default:
      // Undefined, and the kinds a configuration row never holds.
      prmStream.WriteInt(ZEP::Undefined);
      return;
  }
}

// One column's value; false when the stream is cut short or the type is
// not one the writer makes.
bool ReadValue(SnapshotStream& prmStream, ZEPData& prmValue) {
  std::int64_t type;
  // The type comes first; a number the writer never makes reaches the default and is refused.
  if (!prmStream.ReadInt(type)) return false;
  std::int64_t i;
  switch (type) {
    case ZEP::Undefined:
      prmValue = ZEPData();
      return true;
    case ZEP::Null:
      prmValue = ZEPData(0L, ZEP::Null);
      return true;
    case ZEP::Boolean:
      if (!prmStream.ReadInt(i) || (i != 0 && i != 1)) return false;
      prmValue = ZEPData(i != 0);
      return true;
    case ZEP::Integer:
    case ZEP::DateTime:
    case ZEP::Duration:
    case ZEP::ValueList:
      if (!prmStream.ReadInt(i)) return false;
      prmValue = ZEPData(static_cast<long>(i), static_cast<ZEP::DataType>(type));
      return true;
    case ZEP::Float: {
      double d;
      if (!prmStream.ReadFloat(d)) return false;
      prmValue = ZEPData(d);
      return true;
    }
    case ZEP::String: {
      std::string text;
      if (!prmStream.ReadText(text)) return false;
      prmValue = ZEPData(text);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

bool ALStream(TableEnum prmTable, SnapshotStream* prmStreamP, ALFields& prmFields, bool prmWrite) {
  MVExecBlock block("ZEPConfig - ALStream");
  if (prmStreamP == nullptr) return true;
  SnapshotStream& stream = *prmStreamP;
  if (prmWrite) {
    stream.WriteInt(prmTable);
    // Values are written in the order of prmFields, and the reader fills them in that same order,
    // so both sides must build the fields from the same column list.
    for (const ALField& f : prmFields) WriteValue(stream, f.GetValue());
    return true;
  }

  // A stream with nothing left ends the pass quietly; one with one to seven bytes left fails the
  // peek below and throws.
  if (stream.Left() == 0) return false;
  std::int64_t table;
  // Only peeked, so a record of another table stays in the stream for that table's pass.
  if (!stream.PeekInt(table)) ThrowDamaged(gTableName[prmTable]);
  if (table != prmTable) {
    // The next table's first record, or the end mark: left for later. A
    // number that names no table is damage.
    if (table != kSnapshotEnd && (table < 0 || table >= NbTable)) ThrowDamaged(gTableName[prmTable]);
    return false;
  }
  // Cannot fail: the peek above found the eight bytes.
  stream.ReadInt(table);
  for (ALField& f : prmFields) {
    ZEPData value;
    // A value cut short inside a record is damage, not the end of the table.
    if (!ReadValue(stream, value)) ThrowDamaged(gTableName[prmTable]);
    f.SetValue(value);
  }
  return true;
}

void ALStreamEnd(SnapshotStream& prmStream) { prmStream.WriteInt(kSnapshotEnd); }

void ALStreamCheckEnd(SnapshotStream& prmStream) {
  std::int64_t mark;
  // All three must hold: the mark can be read, it is -1, and no byte follows it.
  if (!prmStream.ReadInt(mark) || mark != kSnapshotEnd || prmStream.Left() != 0) {
    ThrowDamaged(gTableName[CompInstProfTable]);
  }
}

}  // namespace ServerCfg
