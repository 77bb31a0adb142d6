// ZEPIterator and ZEPInternalIterator: ownership, the protocol calls and
// the tabular dump; ZEPIteratorRange.
#include "ZEPIterator.h"

#include <algorithm>
#include <ostream>
#include <vector>

#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPConnection.h"
#include "ZEPError.h"
#include "mvcore/MVDebug.h"

// Starts empty, then takes ownership of the class's iterator through the transferring assignment.
ZEPIterator::ZEPIterator(ZEPClass& prmClass, unsigned prmBatch) : internalIteratorP(nullptr) {
  *this = prmClass.GetIterator(prmBatch);
}

// A null condition is passed on as an empty string.
ZEPIterator::ZEPIterator(ZEPClass& prmClass, const char* prmCondition, unsigned prmBatch)
    : internalIteratorP(nullptr) {
  *this = prmClass.GetIterator(std::string(prmCondition == nullptr ? "" : prmCondition), prmBatch);
}

// Copying transfers ownership: the source is emptied, so exactly one ZEPIterator deletes the
// internal iterator.
ZEPIterator::ZEPIterator(const ZEPIterator& prmOther) noexcept : internalIteratorP(prmOther.internalIteratorP) {
  prmOther.internalIteratorP = nullptr;
}

ZEPIterator::ZEPIterator(ZEPIterator&& prmOther) noexcept : internalIteratorP(prmOther.internalIteratorP) {
  prmOther.internalIteratorP = nullptr;
}

ZEPIterator& ZEPIterator::operator=(const ZEPIterator& prmOther) {
  if (this != &prmOther) {
    // The other's pointer is taken and cleared before this one's is deleted; the self-check
    // prevents deleting the iterator it would keep.
    ZEPInternalIterator* taken = prmOther.internalIteratorP;
    prmOther.internalIteratorP = nullptr;
    delete internalIteratorP;
    internalIteratorP = taken;
  }
  return *this;
}

ZEPIterator& ZEPIterator::operator=(ZEPIterator&& prmOther) {
  // Moving reuses the transferring copy assignment.
  return *this = static_cast<const ZEPIterator&>(prmOther);
}

ZEPIterator::~ZEPIterator() { delete internalIteratorP; }

ZEPClass* ZEPIterator::GetClassP() const {
  return internalIteratorP == nullptr ? nullptr : internalIteratorP->classSP.GetPtr();
}

// The iterator may outlive the close of its class's connection: null then.
ZEPConnection* ZEPIterator::GetConnectionP() const {
  const ZEPClass* cls = GetClassP();
  return cls == nullptr ? nullptr : cls->connectionSP.GetPtr();
}

ZEPAdapter* ZEPIterator::GetAdapterP() const {
  const ZEPConnection* conn = GetConnectionP();
  return conn == nullptr ? nullptr : &conn->GetAdapter();
}

int ZEPIterator::GetAttributeOrder(const std::string& prmName) const {
  ZEPClass* cls = GetClassP();
  return cls == nullptr ? 0 : cls->GetAttributeOrder(prmName);
}

ZEPStatus ZEPIterator::GetNext() {
  // An empty iterator reports EmptyIterator instead of dereferencing null; Reset does the same.
  if (internalIteratorP == nullptr) return ZEPError(__FILE__, __LINE__, ZEPMsg::EmptyIterator);
  return internalIteratorP->vGetNext();
}

ZEPStatus ZEPIterator::Reset() {
  if (internalIteratorP == nullptr) return ZEPError(__FILE__, __LINE__, ZEPMsg::EmptyIterator);
  return internalIteratorP->vReset();
}

ZEPObject ZEPIterator::GetObject() const {
  // Reads on an empty iterator give default values, not an error.
  return internalIteratorP == nullptr ? ZEPObject() : internalIteratorP->vGetObject();
}

ZEPData ZEPIterator::GetData(const std::string& prmAttrName) const {
  return internalIteratorP == nullptr ? ZEPData() : internalIteratorP->vGetData(prmAttrName);
}

ZEPData ZEPIterator::GetData(unsigned prmOrder) const {
  return internalIteratorP == nullptr ? ZEPData() : internalIteratorP->vGetData(prmOrder);
}

// ===========================================================================
// Tabular dump

ZEPStatus ZEPIterator::Dump(std::ostream& prmStream, char prmSep, bool prmHeader) {
  // Without a callback every row is written.
  return InternalDump(prmStream, prmSep, prmHeader, nullptr);
}

namespace {

// Writes prmText padded to prmWidth with the column's alignment (no padding
// when prmWidth is 0).
void WriteCell(std::ostream& prmStream, const std::string& prmText, unsigned prmWidth, bool prmLeft) {
  prmStream.setf(prmLeft ? std::ios::left : std::ios::right, std::ios::adjustfield);
  // The stream width applies only to the next output and then returns to 0; a width of 0 means no
  // padding.
  prmStream.width(prmWidth);
  prmStream << prmText;
}

}  // namespace

ZEPStatus ZEPIterator::InternalDump(std::ostream& prmStream, char prmSep, bool prmHeader, CallBack* prmCallBackP) {
  MV_TRACE_METHOD(ZEPIterator);
  if (internalIteratorP == nullptr) return ZEPError(__FILE__, __LINE__, ZEPMsg::EmptyIterator);
  const ZEPClass& cls = *GetClassP();

  std::vector<DumpColumn> columns;
  columns.reserve(cls.GetNbAttribute());
  for (const ZEPAttribute* attr : cls.GetAttributes()) {
    DumpColumn col;
    col.attr = attr;
    // String and value-list columns are left-aligned, all others right-aligned.
    col.left = attr->GetType() == ZEP::String || attr->GetType() == ZEP::ValueList;
    const unsigned nameLength = static_cast<unsigned>(attr->GetName().size());
    // Fixed-width mode takes the larger of the name length and the attribute length, clamped to
    // 9..50. E.g. name "X" with length 1 gives 9, name "Notes" with length 200 gives 50. With a
    // separator the width is the name length.
    if (prmSep == 0)
      col.width = std::clamp(std::max<unsigned>(nameLength, attr->GetLength()), 9u, 50u);
    else
      col.width = nameLength;
    columns.push_back(col);
  }
  // A separator of 0 means fixed-width columns joined by one space.
  const std::string sep = prmSep == 0 ? std::string(" ") : std::string(1, prmSep);

  if (prmHeader) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i != 0) prmStream << sep;
      WriteCell(prmStream, columns[i].attr->GetName(), columns[i].width, columns[i].left);
    }
    prmStream << '\n';
    for (std::size_t i = 0; i < columns.size(); ++i) {
      // The dash line always uses spaces between columns, even when a separator character is
      // given.
      if (i != 0) prmStream << ' ';
      prmStream << std::string(columns[i].width, '-');
    }
    prmStream << '\n';
  }

  ZEPStatus last;
  for (;;) {
    // Stops at the first non-Ok status, the end of iteration included.
    last = GetNext();
    if (last.GetSeverity() != ZEP::Ok) break;
    if (prmCallBackP != nullptr) {
      // SkipObject drops the row and AbortTransfer ends the dump with the last Ok status; any
      // other verdict, such as RangeTake, writes the row.
      const int verdict = prmCallBackP->Call().GetVal();
      if (verdict == ZEPMsg::SkipObject) continue;
      if (verdict == ZEPMsg::AbortTransfer) break;
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const DumpColumn& col = columns[i];
      if (i != 0) prmStream << sep;
      std::string cell;
      if (col.attr->GetType() == ZEP::Vector) {
        cell = "[...]";
      } else {
        // The value is read by attribute order and cut to the column width in both modes.
        cell = GetData(static_cast<unsigned>(col.attr->GetOrder())).AsString(std::string(), 0);
        if (cell.size() > col.width) cell.resize(col.width);
        // A value that holds line breaks must not break the row.
        std::replace(cell.begin(), cell.end(), '\r', '\\');
        std::replace(cell.begin(), cell.end(), '\n', '\\');
      }
      // Separator mode writes cells unpadded.
      WriteCell(prmStream, cell, prmSep == 0 ? col.width : 0, col.left);
    }
    prmStream << '\n';
  }
  // Clears the alignment so it does not carry over into the caller's later output.
  prmStream.unsetf(std::ios::adjustfield);
  prmStream << '\n';
  // Reaching the end is the normal finish and is turned into Ok; any other error is returned as
  // is.
  if (last.GetVal() == ZEPMsg::EndOfIteration) last.Clear();
  return last;
}

// ===========================================================================
// ZEPIteratorRange

ZEPStatus ZEPIteratorRange::operator()() {
  // count rises on every call and c is the zero-based row. E.g. start=2, qty=3: rows 0 and 1 are
  // skipped, rows 2..4 are taken (c+1-start is 1..3), and row 5 aborts. A qty of 0 means no upper
  // limit.
  const unsigned c = count++;
  if (c < start) return ZEPStatus(ZEP::Ok, ZEPMsg::SkipObject);
  if (qty != 0 && c + 1 - start > qty) return ZEPStatus(ZEP::Ok, ZEPMsg::AbortTransfer);
  return ZEPStatus(ZEP::Ok, ZEPMsg::RangeTake);
}

// ===========================================================================
// ZEPInternalIterator

ZEPInternalIterator::ZEPInternalIterator(ZEPClass& prmClass) : classSP(&prmClass) {}

ZEPInternalIterator::~ZEPInternalIterator() = default;

ZEPData ZEPInternalIterator::vGetData(const std::string& prmAttrName) const {
  // The name is turned into an attribute order by the class, then read through the order overload.
  return vGetData(static_cast<unsigned>(classSP->GetAttributeOrder(prmAttrName)));
}

// By default no object is available, so an empty one is returned.
ZEPObject ZEPInternalIterator::vGetObject() const { return ZEPObject(); }

ZEPConnection& ZEPInternalIterator::GetConnection() const { return classSP->GetConnection(); }

ZEPAdapter& ZEPInternalIterator::GetAdapter() const { return classSP->GetAdapter(); }
