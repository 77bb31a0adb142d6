// ZEPStatus: handle operations, lists, contexts and the text form.
#include "ZEPStatus.h"

#include <ostream>

#include "ZEPError.h"
#include "ZEPStatusInternal.h"
#include "mvcore/MVDebug.h"

const ZEPStatus::Context ZEPStatus::gEmptyContext;

// ---- bodies -------------------------------------------------------------

ZEPData ContextStatus::vGetContext(const std::string& prmName) const {
  ZEPStatus::ContextIterator it = dataV.find(prmName);
  return it == dataV.end() ? ZEPData() : it->second;
}

const ZEPStatus::Context& MultipleStatus::vGetContext() const {
  const ZEPStatus& member = Worse();
  return member.HasContext(false) ? member.GetContext() : ZEPStatus::gEmptyContext;
}

const ZEPStatus& MultipleStatus::Member(int prmIndex) const {
  int size = static_cast<int>(statusV.size());
  if (prmIndex == ZEPStatus::Last && size > 0) return statusV[size - 1];
  if (prmIndex >= 0 && prmIndex < size) return statusV[prmIndex];
  // The raising line is part of the report that callers have always seen.
  throw ZEPErrorStr(__FILE__, 140, "ZEPStatus out of bound (%d/%ud)", prmIndex,
                    static_cast<unsigned>(size));
}

const ZEPStatus& MultipleStatus::Worse() const {
  static const ZEPStatus empty;
  return statusV.empty() ? empty : Member(worse);
}

// The member count of prmStatus is taken before anything is appended, so
// that a list added to itself ends.
void MultipleStatus::vAdd(const ZEPStatus& prmStatus) {
  unsigned n = prmStatus.GetNbStatus();
  for (unsigned i = 0; i < n; ++i) {
    statusV.push_back(prmStatus.Get(static_cast<int>(i)));
    unsigned last = static_cast<unsigned>(statusV.size() - 1);
    if (statusV[worse].GetSeverity() < statusV[last].GetSeverity()) worse = last;
  }
}

void MultipleStatus::vDelete(int prmIndex) {
  int size = static_cast<int>(statusV.size());
  if (prmIndex == ZEPStatus::Last) {
    if (size > 0) statusV.pop_back();
  } else if (prmIndex >= 0 && prmIndex < size) {
    statusV.erase(statusV.begin() + prmIndex);
  }
  ComputeWorse();
}

// The first member of the highest severity.
void MultipleStatus::ComputeWorse() {
  worse = 0;
  for (unsigned i = 1; i < statusV.size(); ++i)
    if (statusV[worse].GetSeverity() < statusV[i].GetSeverity()) worse = i;
}

// ---- handle -------------------------------------------------------------

ZEPStatus::ZEPStatus(ZEP::StatusType prmType, int prmValue) {
  MV_TRACE_METHOD(ZEPStatus);
  if (prmType != ZEP::Ok || prmValue != 0) statusP = new NormalStatus(prmType, prmValue);
}

int ZEPStatus::GetVal() const { return statusP.IsNull() ? 0 : statusP->vGetVal(); }

const char* ZEPStatus::GetSource() const { return statusP.IsNull() ? "" : statusP->vGetSource(); }
const char* ZEPStatus::GetFile() const { return statusP.IsNull() ? "" : statusP->vGetFile(); }
unsigned ZEPStatus::GetLine() const { return statusP.IsNull() ? 0 : statusP->vGetLine(); }
const char* ZEPStatus::GetMsg() const { return statusP.IsNull() ? "" : statusP->vGetMsg(); }

bool ZEPStatus::HasMemberOf(int prmValue) const {
  unsigned n = GetNbStatus();
  for (unsigned i = 0; i < n; ++i)
    if (Get(static_cast<int>(i)).GetVal() == prmValue) return true;
  return false;
}

bool ZEPStatus::IsContainer(bool prmTruly) const {
  return !statusP.IsNull() && statusP->vIsContainer(prmTruly);
}

ZEPStatus ZEPStatus::Get(int prmIndex) const {
  if (!statusP.IsNull() && statusP->vIsContainer(false)) return statusP->vGet(prmIndex);
  return *this;
}

bool ZEPStatus::HasContext(bool prmTruly) const {
  return !statusP.IsNull() && statusP->vHasContext(prmTruly);
}

const ZEPStatus::Context& ZEPStatus::GetContext() const {
  return HasContext(false) ? statusP->vGetContext() : gEmptyContext;
}

ZEPData ZEPStatus::GetContext(const std::string& prmName) const {
  return HasContext(false) ? statusP->vGetContext(prmName) : ZEPData();
}

bool ZEPStatus::DelContext(const std::string& prmName) {
  return HasContext(false) && statusP->vDelContext(prmName);
}

bool ZEPStatus::SetContext(const std::string& prmName, const ZEPData& prmData) {
  if (statusP.IsNull() || (!statusP->vHasContext(false) && !statusP->vIsContainer(true)))
    statusP = new ContextStatus(*this);
  return statusP->vSetContext(prmName, prmData);
}

void ZEPStatus::Add(const ZEPStatus& prmStatus) {
  MV_TRACE_METHOD(ZEPStatus);
  // A copy of the handle: prmStatus may be this very status, whose body is
  // about to be replaced.
  ZEPStatus other(prmStatus);
  if (other.statusP.IsNull()) return;
  if (other.GetSeverity() == ZEP::Ok && other.GetVal() == 0 && !other.HasContext(false) &&
      *other.GetMsg() == '\0')
    return;
  if (statusP.IsNull() || !statusP->vIsContainer(false)) {
    StatusPtr list(new MultipleStatus);
    if (!statusP.IsNull()) list->vAdd(*this);
    statusP = list;
  }
  statusP->vAdd(other);
}

void ZEPStatus::Delete(int n) {
  if (statusP.IsNull()) return;
  if (!statusP->vIsContainer(false)) {
    Clear();
    return;
  }
  statusP->vDelete(n);
  // A context wrapper whose list went empty counts as empty too.
  if (!statusP->vIsContainer(false) || statusP->vGetNbStatus() == 0) Clear();
}

unsigned ZEPStatus::DeleteT(IsSkippedStatus prmHandler) {
  unsigned removed = 0;
  for (int i = static_cast<int>(GetNbStatus()) - 1; i >= 0; --i) {
    if (prmHandler(Get(i))) {
      Delete(i);
      ++removed;
    }
  }
  return removed;
}

unsigned ZEPStatus::Delete(const ZEPStatus& prmStatus) {
  // A copy of the handle: prmStatus may be this very status, which Delete
  // clears when its last member goes.
  ZEPStatus toRemove(prmStatus);
  return DeleteT(IsSkippedStatus(toRemove));
}

unsigned ZEPStatus::Delete(ZEP::StatusType prmType) {
  return Delete(ZEPStatus(ZEP::Error, static_cast<int>(prmType)));
}

bool IsSkippedStatus::operator()(const ZEPStatus& prmStatus) const {
  unsigned n = StatusToRemove.GetNbStatus();
  for (unsigned j = 0; j < n; ++j)
    if (StatusToRemove.Get(static_cast<int>(j)).GetVal() == prmStatus.GetVal()) return true;
  return false;
}

// ---- text form ------------------------------------------------------------

std::ostream& operator<<(std::ostream& prmStream, const ZEPStatus& prmStatus) {
  // A list emptied through another handle prints as the empty status.
  if (prmStatus.IsContainer(false) && prmStatus.GetNbStatus() > 0) {
    unsigned n = prmStatus.GetNbStatus();
    for (unsigned i = 0; i < n; ++i) {
      if (i != 0) prmStream << '\n';
      prmStream << prmStatus.Get(static_cast<int>(i));
    }
  } else {
    ZEP::StatusType type = prmStatus.GetSeverity();
    int value = prmStatus.GetVal();
    switch (type) {
      case ZEP::Fatal: prmStream << "Fatal Error"; break;
      case ZEP::Error: prmStream << "Error"; break;
      case ZEP::Warning: prmStream << "Warning"; break;
      default: prmStream << "OK"; break;
    }
    // -1 is the value of statuses made from a plain text.
    if (!(type == ZEP::Ok && value == 0) && !(value == -1 && type != ZEP::Ok))
      prmStream << " (" << value << ")";
    const char* msg = prmStatus.GetMsg();
    if (*msg != '\0') prmStream << ": " << msg;
    if (MVIsInDevelopmentEnvironment()) {
      const char* file = prmStatus.GetFile();
      if (*file != '\0') prmStream << "\nSource: " << file;
      if (prmStatus.GetLine() != 0) prmStream << "(" << prmStatus.GetLine() << ")";
    }
  }
  if (prmStatus.HasContext(true) && !prmStatus.GetContext().empty()) {
    prmStream << "\nContext:" << '\n';
    for (const auto& entry : prmStatus.GetContext()) {
      prmStream << '\t' << entry.first << " = ";
      entry.second.Dump(prmStream);
      prmStream << '\n';
    }
  }
  return prmStream;
}
