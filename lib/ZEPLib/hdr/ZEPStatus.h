// ZEPStatus: the result of almost every operation of the library.
//
// A status is a one-pointer handle on a shared, counted body. The empty
// handle means success and costs no allocation. A body carries a severity
// (ZEP::StatusType), a value (as a rule a message number), optionally the
// source file and line that raised it and a message text, optionally a
// context of named values, or a flat list of statuses of which the first
// most severe member answers for the whole list.
//
// Copies share the body. Wrapping a status (Add, SetContext) gives this
// handle a new body and leaves other handles on the old one untouched;
// adding to a list changes the shared list. Body counts are atomic, so a
// status may be handed to another thread whole.
//
// Statuses are also thrown: Get on a list with an index outside it throws a
// ZEPStatus.
#ifndef ZEPLIB_ZEPSTATUS_H
#define ZEPLIB_ZEPSTATUS_H

#include <iosfwd>
#include <map>
#include <string>

#include "MVSmartPtr.h"
#include "ZEP.h"
#include "ZEPData.h"
#include "mvcore/MVCounter.h"

class IsSkippedStatus;

class ZEPStatus {
 public:
  class Internal;
  typedef std::map<std::string, ZEPData> Context;
  typedef Context::const_iterator ContextIterator;
  typedef MVSmartPtr<Internal> StatusPtr;

  // The index of the last member of a list.
  enum { Last = -1 };

  // The context of a status that has none.
  static const Context gEmptyContext;

  ZEPStatus() = default;
  explicit ZEPStatus(Internal* prmBody) : statusP(prmBody) {}
  // (Ok, 0) is the empty status; any other pair a status of that severity
  // and value.
  ZEPStatus(ZEP::StatusType prmType, int prmValue);

  // Queries answer Ok, 0, "", 0 and no context for the empty status; on a
  // list they answer for its most severe member.
  int GetVal() const;
  ZEP::StatusType GetSeverity() const;
  const char* GetSource() const;
  const char* GetFile() const;
  unsigned GetLine() const;
  const char* GetMsg() const;

  bool IsOk() const { return GetSeverity() == ZEP::Ok; }
  bool IsWarning() const { return GetSeverity() == ZEP::Warning; }
  bool IsError() const { return GetSeverity() >= ZEP::Error; }
  bool IsFatal() const { return GetSeverity() == ZEP::Fatal; }
  // True when any member has the value prmValue; never for the empty status.
  bool Is(int prmValue) const { return !statusP.IsNull() && HasMemberOf(prmValue); }
  // True for the empty status (no body): success, that carries nothing.
  bool IsEmpty() const { return statusP.IsNull(); }

  // prmTruly: this level only, not through a context wrapper.
  bool IsContainer(bool prmTruly = false) const;
  // The number of members of a list; 1 for any other status, 0 when empty.
  unsigned GetNbStatus() const;
  // Member prmIndex of a list (Last: the last one); a status that is no list
  // answers itself for any index. Throws a ZEPStatus for an index outside
  // the list.
  ZEPStatus Get(int prmIndex) const;

  bool HasContext(bool prmTruly = false) const;
  const Context& GetContext() const;
  // The value of prmName, Undefined when absent.
  ZEPData GetContext(const std::string& prmName) const;
  // Whether prmName was there.
  bool DelContext(const std::string& prmName);
  // Adds prmName = prmData unless prmName is already set (the first value
  // stays). A list keeps the context on its most severe member.
  bool SetContext(const std::string& prmName, const ZEPData& prmData);

  void Clear() { statusP = nullptr; }
  // Ignores a status that carries nothing (Ok, 0, no context, no message);
  // otherwise this status becomes a flat list ending with prmStatus (or its
  // members).
  void Add(const ZEPStatus& prmStatus);
  // Removes member n of a list (Last: the last one), clearing the status
  // when none is left; clears any other status whatever n.
  void Delete(int n);
  // Removes every member whose value is the value of a member of
  // prmStatus; returns the count removed.
  unsigned Delete(const ZEPStatus& prmStatus);
  // Removes the members whose value is the number of prmType.
  unsigned Delete(ZEP::StatusType prmType);
  unsigned DeleteT(IsSkippedStatus prmHandler);

 private:
  // Is for a status with a body.
  bool HasMemberOf(int prmValue) const;

  StatusPtr statusP;
};

// The abstract body. Its counter is atomic; a new or copied body counts 0.
class ZEPStatus::Internal {
 public:
  MVCORE_DECLARE_REFCOUNT(MVMultiThreadCounter)

  Internal() = default;
  Internal(const Internal&) {}
  Internal& operator=(const Internal&) { return *this; }
  virtual ~Internal() = default;

  virtual int vGetVal() const = 0;
  virtual ZEP::StatusType vGetSeverity() const = 0;
  virtual const char* vGetSource() const { return ""; }
  virtual const char* vGetFile() const { return ""; }
  virtual unsigned vGetLine() const { return 0; }
  virtual const char* vGetMsg() const { return ""; }
  virtual bool vHasContext(bool) const { return false; }
  virtual bool vDelContext(const std::string&) { return false; }
  virtual const Context& vGetContext() const { return gEmptyContext; }
  virtual ZEPData vGetContext(const std::string&) const { return ZEPData(); }
  virtual bool vSetContext(const std::string&, const ZEPData&) { return false; }
  virtual bool vIsContainer(bool) const { return false; }
  virtual unsigned vGetNbStatus() const { return 1; }
  virtual ZEPStatus vGet(int) const { return ZEPStatus(); }
  virtual void vAdd(const ZEPStatus&) {}
  virtual void vDelete(int) {}
};

// Asked several times of every status a transfer meets, most of them empty.
inline ZEP::StatusType ZEPStatus::GetSeverity() const {
  return statusP.IsNull() ? ZEP::Ok : statusP->vGetSeverity();
}

inline unsigned ZEPStatus::GetNbStatus() const {
  if (statusP.IsNull()) return 0;
  return statusP->vIsContainer(false) ? statusP->vGetNbStatus() : 1;
}

// True for a status whose value is the value of a member of StatusToRemove.
class IsSkippedStatus {
 public:
  explicit IsSkippedStatus(const ZEPStatus& prmStatus) : StatusToRemove(prmStatus) {}
  bool operator()(const ZEPStatus& prmStatus) const;

 private:
  const ZEPStatus& StatusToRemove;
};

// "Error (3011): Not found": severity, value, message, the source in the
// development environment, then the context lines; list members one a line.
std::ostream& operator<<(std::ostream& prmStream, const ZEPStatus& prmStatus);

#endif  // ZEPLIB_ZEPSTATUS_H
