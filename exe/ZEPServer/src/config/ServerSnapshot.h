// ServerCfg snapshot: the configuration as a stream of rows, written by the
// main process while it loads and read back by each slave.
//
// A slave does not read the configuration database. While the main process
// loads, every row it reads is also appended, column by column, to an
// in-memory byte stream; the main process hands those bytes to each slave,
// which loads its own configuration from them with the same loaders.
//
// Format (private to our own processes, never stored): a sequence of
// records, one per row, in the order the loaders read the tables; after the
// last record the end mark. Every integer is a little-endian 64-bit value.
//   record   = table number, then per column of the table: type, payload
//   type     = the ZEP::DataType of the column's value in this row
//   payload  = Boolean: 0 or 1; Integer, DateTime, Duration, ValueList: the
//              value; Float: the IEEE-754 double's bits; String: length,
//              then that many bytes; Undefined and Null: nothing. Vector,
//              Object, UserType and Other never occur in configuration rows
//              and are written as Undefined.
//   end mark = the table number -1, and nothing after it.
// A table without rows leaves nothing; a table pass reads records until the
// next table number is another one (it looks at the number without taking
// it). The reader checks every number, type and length against the bytes
// that are left: a stream that is cut short or damaged is refused, never
// read past its end.
//
//   SnapshotStream out;                                // main process
//   cfg.SetSource(connection); cfg.SetStream(&out); cfg.Load();
//   SnapshotStream in(out.GetBytes(), out.GetSize());  // slave: a copy
//   slaveCfg.SetStream(&in); slaveCfg.Load();
//
// Threads: a stream is used by one thread at a time.
#ifndef ZEPSERVER_SERVERSNAPSHOT_H
#define ZEPSERVER_SERVERSNAPSHOT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ServerTable.h"

namespace ServerCfg {

// An in-memory byte stream: written at its end, read from a position of
// its own that starts at the first byte.
class SnapshotStream {
 public:
  SnapshotStream() = default;
  // A copy of prmSize bytes, read from the first.
  SnapshotStream(const void* prmBytes, std::size_t prmSize);

  void WriteInt(std::int64_t prmValue);
  void WriteFloat(double prmValue);
  void WriteText(const std::string& prmText);

  // Each answers false, and takes nothing, when the bytes left do not hold
  // the whole item (a text: its length and that many bytes).
  bool ReadInt(std::int64_t& prmValue);
  bool PeekInt(std::int64_t& prmValue) const;
  bool ReadFloat(double& prmValue);
  bool ReadText(std::string& prmText);

  // Bytes not read yet.
  std::size_t Left() const { return bytes.size() - readPos; }
  std::size_t GetSize() const { return bytes.size(); }
  const unsigned char* GetBytes() const { return bytes.data(); }

 private:
  std::vector<unsigned char> bytes;
  std::size_t readPos = 0;
};

// The table number of the end mark.
constexpr std::int64_t kSnapshotEnd = -1;

// Transfers one row of prmTable between prmFields and prmStreamP. Writing
// (the fields hold a database row): appends the row; true. Reading (the
// fields are private values): true when the next record is a row of
// prmTable, its values now in the fields; false, and nothing taken, when the
// stream has ended or the next record belongs to another table. Without a
// stream: true, and nothing happens. A record that is cut short or damaged
// throws the fatal status 5202 naming prmTable.
bool ALStream(TableEnum prmTable, SnapshotStream* prmStreamP, ALFields& prmFields, bool prmWrite);

// Appends the end mark.
void ALStreamEnd(SnapshotStream& prmStream);
// Throws the fatal status 5202 unless the stream holds the end mark and
// nothing after it.
void ALStreamCheckEnd(SnapshotStream& prmStream);

}  // namespace ServerCfg

#endif  // ZEPSERVER_SERVERSNAPSHOT_H
