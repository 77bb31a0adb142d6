// The four bodies of ZEPStatus, private to the library: a plain status, a
// status raised at a source position with a message, a context wrapper and
// a flat list.
#ifndef ZEPLIB_SRC_ZEPSTATUSINTERNAL_H
#define ZEPLIB_SRC_ZEPSTATUSINTERNAL_H

#include <cstdint>
#include <string>

#include "ZEPStatus.h"
#include "mvvector.h"

class NormalStatus : public ZEPStatus::Internal {
 public:
  NormalStatus(ZEP::StatusType prmType, int prmValue)
      : status(prmValue), type(static_cast<std::int8_t>(prmType)) {}
  int vGetVal() const override { return status; }
  ZEP::StatusType vGetSeverity() const override { return static_cast<ZEP::StatusType>(type); }

 private:
  int status;
  std::int8_t type;
};

class ErrorStatus : public NormalStatus {
 public:
  ErrorStatus(ZEP::StatusType prmType, int prmValue, const char* prmFile, unsigned prmLine,
              const char* prmMessage)
      : NormalStatus(prmType, prmValue),
        line(prmLine),
        file(prmFile == nullptr ? "" : prmFile),
        message(prmMessage == nullptr ? "" : prmMessage) {}
  const char* vGetSource() const override { return file.c_str(); }
  const char* vGetFile() const override { return file.c_str(); }
  unsigned vGetLine() const override { return line; }
  const char* vGetMsg() const override { return message.c_str(); }

 private:
  unsigned line;
  std::string file;
  std::string message;
};

class ContextStatus : public ZEPStatus::Internal {
 public:
  explicit ContextStatus(const ZEPStatus& prmStatus) : status(prmStatus) {}
  int vGetVal() const override { return status.GetVal(); }
  ZEP::StatusType vGetSeverity() const override { return status.GetSeverity(); }
  const char* vGetSource() const override { return status.GetSource(); }
  const char* vGetFile() const override { return status.GetFile(); }
  unsigned vGetLine() const override { return status.GetLine(); }
  const char* vGetMsg() const override { return status.GetMsg(); }
  bool vHasContext(bool) const override { return true; }
  bool vDelContext(const std::string& prmName) override { return dataV.erase(prmName) != 0; }
  const ZEPStatus::Context& vGetContext() const override { return dataV; }
  ZEPData vGetContext(const std::string& prmName) const override;
  bool vSetContext(const std::string& prmName, const ZEPData& prmData) override {
    dataV.emplace(prmName, prmData);
    return true;
  }
  bool vIsContainer(bool prmTruly) const override { return !prmTruly && status.IsContainer(false); }
  unsigned vGetNbStatus() const override { return status.GetNbStatus(); }
  ZEPStatus vGet(int prmIndex) const override { return status.Get(prmIndex); }
  void vAdd(const ZEPStatus& prmStatus) override { status.Add(prmStatus); }
  void vDelete(int prmIndex) override { status.Delete(prmIndex); }

 private:
  ZEPStatus status;
  ZEPStatus::Context dataV;
};

class MultipleStatus : public ZEPStatus::Internal {
 public:
  MultipleStatus() : statusV(10), worse(0) {}
  int vGetVal() const override { return Worse().GetVal(); }
  ZEP::StatusType vGetSeverity() const override { return Worse().GetSeverity(); }
  const char* vGetSource() const override { return Worse().GetSource(); }
  const char* vGetFile() const override { return Worse().GetFile(); }
  unsigned vGetLine() const override { return Worse().GetLine(); }
  const char* vGetMsg() const override { return Worse().GetMsg(); }
  bool vHasContext(bool prmTruly) const override {
    return !prmTruly && Worse().HasContext(false);
  }
  bool vDelContext(const std::string& prmName) override {
    return !statusV.empty() && MemberRef(worse).DelContext(prmName);
  }
  const ZEPStatus::Context& vGetContext() const override;
  ZEPData vGetContext(const std::string& prmName) const override {
    return Worse().GetContext(prmName);
  }
  bool vSetContext(const std::string& prmName, const ZEPData& prmData) override {
    return !statusV.empty() && MemberRef(worse).SetContext(prmName, prmData);
  }
  bool vIsContainer(bool) const override { return true; }
  unsigned vGetNbStatus() const override { return static_cast<unsigned>(statusV.size()); }
  ZEPStatus vGet(int prmIndex) const override { return Member(prmIndex); }
  void vAdd(const ZEPStatus& prmStatus) override;
  void vDelete(int prmIndex) override;

 private:
  // Checked access: 0 to size-1, or Last for the last member; anything else
  // throws.
  const ZEPStatus& Member(int prmIndex) const;
  ZEPStatus& MemberRef(int prmIndex) { return const_cast<ZEPStatus&>(Member(prmIndex)); }
  // The member that answers for the list. A list shared by several handles
  // can be emptied through one of them while the others still hold it:
  // it then answers as the empty status instead of throwing from a query.
  const ZEPStatus& Worse() const;
  void ComputeWorse();

  mvvector<ZEPStatus> statusV;
  unsigned worse;
};

#endif  // ZEPLIB_SRC_ZEPSTATUSINTERNAL_H
