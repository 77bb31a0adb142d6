// ZEPIterator, ZEPInternalIterator: a handle that owns an adapter's iterator
// over the objects of a class, and the base of those iterators;
// ZEPIteratorRange: a window of rows for the handle's tabular dump.
//
// Protocol: a new iterator stands before its first object; GetNext moves to
// the next one and returns the empty status, or Error ZEPMsg::EndOfIteration (3051) at the end (the
// normal end, not a failure); GetObject and GetData then read the current
// object; Reset goes back before the first object.
//
// The handle owns its implementation. Copying, even from a constant handle,
// takes the implementation over and leaves the source empty (like the old
// auto_ptr): pass handles by reference unless ownership is meant to move.
#ifndef ZEPLIB_ZEPITERATOR_H
#define ZEPLIB_ZEPITERATOR_H

#include <iosfwd>
#include <string>

#include "MVSmartPtr.h"
#include "ZEPData.h"
#include "ZEPObject.h"
#include "ZEPStatus.h"

class ZEPAdapter;
class ZEPAttribute;
class ZEPClass;
class ZEPConnection;
class ZEPInternalIterator;

class ZEPIterator {
 public:
  // A row callback of the dump: asked once per row; the value of its status
  // decides: ZEPMsg::SkipObject (3049) skips the row, ZEPMsg::AbortTransfer (3050) ends the dump,
  // anything else prints.
  class CallBack {
   public:
    virtual ~CallBack() = default;
    virtual ZEPStatus Call() = 0;
  };
  // A CallBack over a callable F whose result Call() returns (a lambda, a
  // ZEPIteratorRange). The callable is copied.
  template <class F>
  class CallBackT : public CallBack {
   public:
    explicit CallBackT(F prmF) : pf(prmF) {}
    ZEPStatus Call() override { return pf(); }

   private:
    F pf;
  };
  // One column of the dump: its attribute, width and alignment.
  struct DumpColumn {
    const ZEPAttribute* attr = nullptr;
    unsigned width = 0;
    bool left = false;
  };

  ZEPIterator() noexcept : internalIteratorP(nullptr) {}
  // Take over the iterator that prmClass.GetIterator gives: every object,
  // or those that prmCondition selects. A refusal leaves the handle empty
  // and the failure in the error slot.
  ZEPIterator(ZEPClass& prmClass, unsigned prmBatch);
  ZEPIterator(ZEPClass& prmClass, const char* prmCondition, unsigned prmBatch);
  // Take the implementation over; prmOther becomes empty.
  ZEPIterator(const ZEPIterator& prmOther) noexcept;
  ZEPIterator(ZEPIterator&& prmOther) noexcept;
  // Deletes the implementation held, then takes prmOther's over; assigning
  // a handle to itself does nothing.
  ZEPIterator& operator=(const ZEPIterator& prmOther);
  ZEPIterator& operator=(ZEPIterator&& prmOther);
  ~ZEPIterator();

  bool IsValid() const { return internalIteratorP != nullptr; }
  // The iterated class, its connection and that connection's adapter;
  // null for an empty handle.
  ZEPClass* GetClassP() const;
  ZEPConnection* GetConnectionP() const;
  ZEPAdapter* GetAdapterP() const;
  // The class's order of that attribute (-1 when unknown); 0 for an empty
  // handle.
  int GetAttributeOrder(const std::string& prmName) const;

  // Empty handle: Error ZEPMsg::EmptyIterator (3020).
  ZEPStatus GetNext();
  ZEPStatus Reset();
  // Empty handle: an empty object handle, an Undefined value.
  ZEPObject GetObject() const;
  ZEPData GetData(const std::string& prmAttrName) const;
  ZEPData GetData(unsigned prmOrder) const;

  // Writes the rest of the iteration as a table, one row per object and
  // one column per attribute of the class, each line ended by '\n', and
  // one empty line after the last row.
  //   prmSep 0: fixed width: a column is as wide as the larger of its
  //             name and the attribute's declared length, at least 9 and
  //             at most 50, texts (String, ValueList) aligned left, the
  //             rest right, columns apart by a space;
  //   else:     columns joined by prmSep, each as wide as its name at most.
  // prmHeader adds the names and a rule of dashes first. Cells are cut to
  // the column's width; CR and LF print as '\'; a Vector prints "[...]".
  // The stream's alignment is cleared afterwards. The result is the status
  // that ended the rows, the end of iteration (ZEPMsg::EndOfIteration, 3051) being success; an
  // empty handle gives Error ZEPMsg::EmptyIterator (3020).
  ZEPStatus Dump(std::ostream& prmStream, char prmSep, bool prmHeader);
  // The same, asking prmRowFilter() before each row (see CallBack):
  //   it.Dump(std::cout, ';', true, ZEPIteratorRange(10, 5));
  template <class F>
  ZEPStatus Dump(std::ostream& prmStream, char prmSep, bool prmHeader, F prmRowFilter) {
    CallBackT<F> callback(prmRowFilter);
    return InternalDump(prmStream, prmSep, prmHeader, &callback);
  }

 private:
  friend class ZEPInternalIterator;
  explicit ZEPIterator(ZEPInternalIterator* prmIteratorP) noexcept : internalIteratorP(prmIteratorP) {}

  ZEPStatus InternalDump(std::ostream& prmStream, char prmSep, bool prmHeader, CallBack* prmCallBackP);

  mutable ZEPInternalIterator* internalIteratorP;
};

// The base of every iterator implementation. It holds a counted reference
// to the iterated class for its whole life.
class ZEPInternalIterator {
 public:
  // A handle that takes ownership of this implementation.
  ZEPIterator NewIterator() { return ZEPIterator(this); }

 protected:
  explicit ZEPInternalIterator(ZEPClass& prmClass);
  virtual ~ZEPInternalIterator();

  virtual ZEPStatus vGetNext() = 0;
  // The order of the attribute (the class's GetAttributeOrder), then the
  // order form.
  virtual ZEPData vGetData(const std::string& prmAttrName) const;
  virtual ZEPData vGetData(unsigned prmOrder) const = 0;
  // An empty handle.
  virtual ZEPObject vGetObject() const;
  virtual ZEPStatus vReset() = 0;

  ZEPClass& GetClass() const { return *classSP; }
  ZEPConnection& GetConnection() const;
  ZEPAdapter& GetAdapter() const;

 private:
  friend class ZEPIterator;
  ZEPInternalIterator(const ZEPInternalIterator&) = delete;
  ZEPInternalIterator& operator=(const ZEPInternalIterator&) = delete;

  MVSmartPtr<ZEPClass> classSP;
};

// A window of rows, used as the row callback of ZEPIterator::Dump: skips
// the first prmStart rows (ZEPMsg::SkipObject, 3049), shows the next prmQty (ZEPMsg::RangeTake
// (3010); 0 for no limit) and then stops the dump (ZEPMsg::AbortTransfer, 3050), so that the row
// after the window is the last one read. All three statuses have severity Ok.
class ZEPIteratorRange {
 public:
  ZEPIteratorRange(unsigned Start, unsigned Qty) : start(Start), qty(Qty), count(0) {}
  ZEPStatus operator()();

 private:
  unsigned start;
  unsigned qty;
  unsigned count;
};

#endif  // ZEPLIB_ZEPITERATOR_H
