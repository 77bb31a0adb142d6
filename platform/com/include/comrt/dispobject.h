// comrt/dispobject.h: com::DispatchObject, an IDispatch built from a table
// of C++ members, and com::MakeVariantEnum for collections.
//
// A class derives from DispatchObject and declares its members in its
// constructor:
//
//   Counter() : DispatchObject("Counter") {
//     AddPropertyGet("Value", 1, VT_I4, [this](DispCall& c) {
//       c.result = value_;
//       return S_OK;
//     });
//     AddMethod("Add", 2, VT_I4, {{"amount", VT_I4}}, [this](DispCall& c) {
//       value_ += c.args[0].lVal;  // already converted to VT_I4
//       c.result = value_;
//       return S_OK;
//     });
//   }
//
// Invoke behaves as a dispatch built from a type library: names compare
// case-insensitively; arguments are converted to the declared parameter
// types (a 5 passed where text is declared arrives as "5"), BYREF
// arguments are read through, and out parameters are written back through
// the caller's BYREF argument; a failure of a member (a failed HRESULT or a
// thrown com::ComError) reaches the caller as DISP_E_EXCEPTION with the
// error's texts in EXCEPINFO.  GetTypeInfo describes the members.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comrt/dispatch.h"
#include "comrt/errorinfo.h"
#include "comrt/object.h"
#include "comrt/typeinfo.h"
#include "comrt/unknown.h"
#include "comrt/variant.h"

namespace com {

class DispatchObject;

struct DispParam {
  std::string name;
  VARTYPE type = VT_VARIANT;  // VT_VARIANT: passed as it comes
  USHORT flags = PARAMFLAG_FIN;  // PARAMFLAG_FOPT: may be omitted; PARAMFLAG_FOUT: written back
};

// One call of a member, as its handler sees it.
struct DispCall {
  // Arguments in declared order, converted to the declared types.  An
  // omitted optional argument is VT_ERROR with DISP_E_PARAMNOTFOUND.
  // Handlers may change out parameters here; they are written back.
  std::vector<Variant> args;
  // The result; converted to the declared result type after the call.
  Variant result;
  LCID lcid = 0;
  // The object called; handlers of a shared member table reach their
  // object through it.
  DispatchObject* object = nullptr;
  bool IsMissing(size_t i) const {
    return i >= args.size() || (args[i].vt == VT_ERROR && args[i].scode == DISP_E_PARAMNOTFOUND);
  }
};

using DispHandler = std::function<HRESULT(DispCall& call)>;

struct DispMember {
  std::string name;
  DISPID id = DISPID_UNKNOWN;
  INVOKEKIND kind = INVOKE_FUNC;
  VARTYPE resultType = VT_EMPTY;  // VT_EMPTY: no result
  std::vector<DispParam> params;  // for puts, the value is the last one
  DispHandler handler;
};

class DispatchObject : public Object<IDispatch, ISupportErrorInfo> {
 public:
  // typeName names the interface in type information and in error sources;
  // iid is the dispatch interface's own id (answered by QueryInterface too).
  explicit DispatchObject(std::string typeName, const IID& iid = IID_IDispatch);

  // Object's answers, and the object itself without a reference for From.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;

  HRESULT GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  // A class that answers names its member table lacks overrides MemberTableId
  // too: to answer 0, so that no caller keeps the ids it hands out, or a
  // number from MemberTableIdOf for the mapping it decides.
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  // A class that overrides Invoke overrides InvokeInProcess too, or
  // answers 0 from MemberTableId, so that no caller goes past it.
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, uint16_t wFlags, DISPPARAMS* pDispParams,
                 VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  // Invoke for a caller of this process that holds its arguments as
  // Variants already (a script engine), without the DISPPARAMS round trip:
  // args holds argc values in the order written, a put's value last; the
  // call may take them (leaving them Empty), and an out parameter's new
  // value replaces its argument, with written[i] set (written may be null;
  // else it holds argc flags, false on entry).  Conversions, errors
  // (EXCEPINFO filled, or the error info set when it is null) and results
  // are Invoke's.  Only for an object whose MemberTableId is not 0: any
  // other may have an Invoke of its own.  An object that once answered a
  // number other than 0 may be called this way for the rest of its life.
  virtual HRESULT InvokeInProcess(DISPID dispIdMember, uint16_t wFlags, Variant* args, UINT argc, Variant* result,
                                  EXCEPINFO* pExcepInfo, bool* written = nullptr);

  const std::string& TypeName() const noexcept;

  // The DispatchObject behind p when p is one of this process's, else null
  // (a proxy, a hand-made IDispatch).  Adds no reference: the caller holds
  // p meanwhile.  One QueryInterface (which adds no reference either),
  // cheaper than a cast across unknown types.
  static DispatchObject* From(IUnknown* p) noexcept;

  // A number shared by every dispatch object whose member names turn into
  // the same DISPIDs (the same names and ids in the same order), and never
  // given to another set while the process runs, so that a caller may keep
  // a DISPID it looked up and use it again on any object that answers the
  // same number, without holding the object.  Worked out at the first call
  // after the members change.  0 means "do not keep ids": a class whose
  // names are not decided by its member table alone answers 0, or a number
  // of its own from MemberTableIdOf.
  virtual uint64_t MemberTableId() const;
  // The number MemberTableId answers for a mapping of names to ids that a
  // class decides for itself: mapping is any text that tells one such
  // mapping from every other.  From the same series as the member tables'
  // numbers, never equal to one of them.
  static uint64_t MemberTableIdOf(const std::string& mapping);

 protected:
  ~DispatchObject() override;
  // The dispatch interface's own id, as IDispatch.
  void* QueryExtra(REFIID riid) override;

  // Objects of one class may share one member table, built once: their
  // handlers capture nothing and reach the object through DispCall::object.
  // Such an object adds no members of its own.
  struct SharedTable;
  explicit DispatchObject(const SharedTable& shared);

  void AddMember(DispMember member);
  void AddMethod(std::string name, DISPID id, VARTYPE resultType, std::vector<DispParam> params,
                 DispHandler handler);
  // A property get; params are index parameters (usually none).
  void AddPropertyGet(std::string name, DISPID id, VARTYPE type, DispHandler handler,
                      std::vector<DispParam> params = {});
  // A property put; the value arrives as the last argument, of type type.
  void AddPropertyPut(std::string name, DISPID id, VARTYPE type, DispHandler handler,
                      std::vector<DispParam> params = {});
  void AddPropertyPutRef(std::string name, DISPID id, VARTYPE type, DispHandler handler,
                         std::vector<DispParam> params = {});

 public:
  struct Table;  // the members, shared with the type information

 private:
  HRESULT CallMember(const DispMember& member, VARIANT* args, const int* source, bool named, bool take, bool* written,
                     LCID lcid, VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr);

  std::shared_ptr<Table> table_;
};

// A member table for DispatchObject(const SharedTable&): made once (a
// function-local static, say) and used by every object of a class.
struct DispatchObject::SharedTable {
  SharedTable(std::string typeName, const IID& iid, std::vector<DispMember> members);
  std::shared_ptr<Table> table;
};

// An enumerator over a copy of items, for a DISPID_NEWENUM member.  Answers
// it with one reference.
IEnumVARIANT* MakeVariantEnum(std::vector<Variant> items);

}  // namespace com
