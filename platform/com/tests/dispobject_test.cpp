// Dispatch objects built from member tables: names, argument order and
// coercion, named and BYREF arguments, errors, type information.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "comrt/com.h"
#include "describe.h"

namespace {

using com::DispCall;
using com::Variant;
using comtest::Describe;

enum : DISPID { kBalance = 1, kDeposit, kDescribe, kSwap, kFail, kThrow, kCrash };

class Account : public com::DispatchObject {
 public:
  Account() : DispatchObject("Account") {
    AddPropertyGet("Balance", kBalance, VT_R8, [this](DispCall& c) {
      c.result = balance_;
      return S_OK;
    });
    AddPropertyPut("Balance", kBalance, VT_R8, [this](DispCall& c) {
      balance_ = c.args[0].dblVal;
      return S_OK;
    });
    AddMethod("Deposit", kDeposit, VT_R8, {{"amount", VT_R8}}, [this](DispCall& c) {
      balance_ += c.args[0].dblVal;
      c.result = balance_;
      return S_OK;
    });
    AddMethod("Describe", kDescribe, VT_BSTR,
              {{"name", VT_BSTR}, {"count", VT_I4, PARAMFLAG_FIN | PARAMFLAG_FOPT}}, [](DispCall& c) {
                std::string s = c.args[0].bstrVal;
                s += ":" + (c.IsMissing(1) ? std::string("-") : std::to_string(c.args[1].lVal));
                c.result = s;
                return S_OK;
              });
    // Swaps a text and a number through in/out parameters; the result is
    // declared as text but the handler answers a number.
    AddMethod("Swap", kSwap, VT_BSTR,
              {{"text", VT_BSTR, PARAMFLAG_FIN | PARAMFLAG_FOUT}, {"number", VT_I4, PARAMFLAG_FIN | PARAMFLAG_FOUT}},
              [](DispCall& c) {
                Variant text = c.args[0];
                c.args[0] = c.args[1];
                c.args[1] = text;
                c.result = int32_t(2);
                return S_OK;
              });
    AddMethod("Fail", kFail, VT_EMPTY, {}, [](DispCall&) {
      return com::SetError(E_ACCESSDENIED, "the vault is closed", "Bank.Account");
    });
    AddMethod("Throw", kThrow, VT_EMPTY, {}, [](DispCall&) -> HRESULT {
      throw com::ComError(static_cast<HRESULT>(0x80040213u), "overdrawn");
    });
    AddMethod("Crash", kCrash, VT_EMPTY, {}, [](DispCall&) -> HRESULT { throw std::runtime_error("disk full"); });
    AddPropertyGet("Items", DISPID_NEWENUM, VT_UNKNOWN, [](DispCall& c) {
      c.result = Variant(static_cast<IUnknown*>(com::MakeVariantEnum({Variant("a"), Variant(int32_t(2))})), false);
      return S_OK;
    });
    AddPropertyGet("Owner", DISPID_VALUE, VT_BSTR, [](DispCall& c) {
      c.result = "Ann";
      return S_OK;
    });
  }

 private:
  double balance_ = 0;
};

class ComDispatch : public ::testing::Test {
 protected:
  // Invokes with rgvarg exactly as given (already reversed) and named ids;
  // the VARIANTs are borrowed views, so their owners must outlive the call.
  HRESULT Call(DISPID id, uint16_t flags, std::vector<VARIANT> rgvarg, std::vector<DISPID> named = {},
               Variant* result = nullptr, UINT* argErr = nullptr) {
    DISPPARAMS dp = {rgvarg.empty() ? nullptr : rgvarg.data(), named.empty() ? nullptr : named.data(),
                     static_cast<UINT>(rgvarg.size()), static_cast<UINT>(named.size())};
    Variant ignored;
    EXCEPINFO ei = {};
    HRESULT hr = obj_->Invoke(id, IID_NULL, 0, flags, &dp, result ? result : &ignored, &ei, argErr);
    lastError_ = hr == DISP_E_EXCEPTION ? com::ErrorFromInvoke(hr, &ei) : com::ComError(hr);
    return hr;
  }
  com::Ptr<IDispatch> obj_{new Account, false};
  com::ComError lastError_{S_OK};
};

TEST_F(ComDispatch, NamesAreCaseInsensitive) {
  struct {
    std::vector<const char*> names;
    HRESULT hr;
    std::vector<DISPID> ids;
  } const cases[] = {
      {{"deposit"}, S_OK, {kDeposit}},
      {{"BALANCE"}, S_OK, {kBalance}},
      {{"Describe", "COUNT", "name"}, S_OK, {kDescribe, 1, 0}},
      {{"Describe", "nope"}, DISP_E_UNKNOWNNAME, {kDescribe, DISPID_UNKNOWN}},
      {{"Withdraw"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
      {{"_NewEnum"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
      {{"items"}, S_OK, {DISPID_NEWENUM}},
  };
  for (const auto& c : cases) {
    std::vector<DISPID> ids(c.names.size(), 12345);
    EXPECT_EQ(obj_->GetIDsOfNames(IID_NULL, const_cast<LPOLESTR*>(c.names.data()), static_cast<UINT>(c.names.size()),
                                  0, ids.data()),
              c.hr)
        << c.names[0];
    EXPECT_EQ(ids, c.ids) << c.names[0];
  }
  DISPID id;
  EXPECT_EQ(com::GetDispId(obj_, "dEsCrIbE", &id), S_OK);
  EXPECT_EQ(id, kDescribe);
}

TEST_F(ComDispatch, ArgumentsAreReversedConvertedAndNamed) {
  struct {
    std::vector<Variant> rgvarg;  // as DISPPARAMS holds them: last argument first
    std::vector<DISPID> named;
    HRESULT hr;
    const char* result;
    UINT argErr = 0;
  } const cases[] = {
      {{Variant(int32_t(3)), Variant("x")}, {}, S_OK, "BSTR:x:3"},
      {{Variant("7"), Variant(int32_t(5))}, {}, S_OK, "BSTR:5:7"},  // converted to the declared types
      {{Variant("x")}, {}, S_OK, "BSTR:x:-"},                       // optional omitted
      {{Variant::Missing(), Variant("x")}, {}, S_OK, "BSTR:x:-"},   // optional passed as missing
      {{Variant(int32_t(4)), Variant("y")}, {1}, S_OK, "BSTR:y:4"}, // count named, name positional
      {{Variant("z"), Variant(int32_t(6))}, {0, 1}, S_OK, "BSTR:z:6"},
      {{Variant("abc"), Variant("x")}, {}, DISP_E_TYPEMISMATCH, "", 0},
      {{Variant(2.0e10), Variant("x")}, {}, DISP_E_OVERFLOW, "", 0},
      {{}, {}, DISP_E_BADPARAMCOUNT, ""},
      {{Variant(int32_t(1)), Variant(int32_t(2)), Variant("x")}, {}, DISP_E_BADPARAMCOUNT, "", 0},
      {{Variant(int32_t(1))}, {7}, DISP_E_PARAMNOTFOUND, "", 0},
      {{Variant(int32_t(4))}, {1}, DISP_E_PARAMNOTOPTIONAL, ""},
      {{Variant::Null(), Variant("x")}, {}, DISP_E_TYPEMISMATCH, "", 0},
  };
  for (const auto& c : cases) {
    std::vector<VARIANT> raw(c.rgvarg.begin(), c.rgvarg.end());
    Variant result;
    UINT argErr = 99;
    const HRESULT hr = Call(kDescribe, DISPATCH_METHOD, raw, c.named, &result, &argErr);
    SCOPED_TRACE(c.result);
    EXPECT_EQ(hr, c.hr);
    if (hr == S_OK) {
      EXPECT_EQ(Describe(result), c.result);
    }
    if (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW || hr == DISP_E_PARAMNOTFOUND) {
      EXPECT_EQ(argErr, c.argErr);
    }
  }
  EXPECT_EQ(Call(kBalance + 100, DISPATCH_METHOD, {}), DISP_E_MEMBERNOTFOUND);
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  EXPECT_EQ(obj_->Invoke(kBalance, IID_IDispatch, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
}

TEST_F(ComDispatch, PropertyPutTakesTheNamedValue) {
  const Variant text("12.5");
  ASSERT_EQ(Call(kBalance, DISPATCH_PROPERTYPUT, {text}, {DISPID_PROPERTYPUT}), S_OK);
  Variant got;
  ASSERT_EQ(Call(kBalance, DISPATCH_PROPERTYGET, {}, {}, &got), S_OK);
  EXPECT_EQ(Describe(got), "R8:12.5");
  // Script hosts call gets as DISPATCH_METHOD | DISPATCH_PROPERTYGET.
  ASSERT_EQ(Call(kDeposit, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {Variant(int32_t(1))}, {}, &got), S_OK);
  EXPECT_EQ(Describe(got), "R8:13.5");
  EXPECT_EQ(Call(kDeposit, DISPATCH_PROPERTYPUT, {Variant(1.0)}, {DISPID_PROPERTYPUT}), DISP_E_MEMBERNOTFOUND);

  com::Invoke(obj_, "Balance", DISPATCH_PROPERTYPUT, {Variant(int32_t(100))});
  EXPECT_EQ(static_cast<double>(com::Invoke(obj_, "balance", DISPATCH_PROPERTYGET)), 100.0);
  EXPECT_EQ(Describe(com::Invoke(obj_, DISPID_VALUE, DISPATCH_PROPERTYGET)), "BSTR:Ann");
}

TEST_F(ComDispatch, ByRefArgumentsAreReadAndWrittenBack) {
  // In-only parameter given by reference: read through.
  double amount = 2.5;
  VARIANT byref;
  VariantInit(&byref);
  byref.vt = VT_BYREF | VT_R8;
  byref.pdblVal = &amount;
  Variant result;
  ASSERT_EQ(Call(kDeposit, DISPATCH_METHOD, {byref}, {}, &result), S_OK);
  EXPECT_EQ(Describe(result), "R8:2.5");
  EXPECT_EQ(amount, 2.5);

  // In/out parameters: written back converted to the referenced types.
  BSTR text = SysAllocString("41");
  LONG number = 7;
  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  a.vt = VT_BYREF | VT_BSTR;
  a.pbstrVal = &text;
  b.vt = VT_BYREF | VT_I4;
  b.plVal = &number;
  ASSERT_EQ(Call(kSwap, DISPATCH_METHOD, {b, a}, {}, &result), S_OK);
  EXPECT_STREQ(text, "7");
  EXPECT_EQ(number, 41);
  EXPECT_EQ(Describe(result), "BSTR:2");  // converted to the declared result type
  SysFreeString(text);

  // A BYREF VARIANT receives the value as the handler left it.
  Variant v1("1"), v2(int32_t(2));
  VARIANT r1, r2;
  VariantInit(&r1);
  VariantInit(&r2);
  r1.vt = VT_BYREF | VT_VARIANT;
  r1.pvarVal = &v1;
  r2.vt = VT_BYREF | VT_VARIANT;
  r2.pvarVal = &v2;
  ASSERT_EQ(Call(kSwap, DISPATCH_METHOD, {r2, r1}, {}, &result), S_OK);
  EXPECT_EQ(Describe(v1), "I4:2");
  EXPECT_EQ(Describe(v2), "BSTR:1");

  // A by-reference text that cannot become a number fails without writing.
  BSTR word = SysAllocString("abc");
  LONG n2 = 1;
  a.pbstrVal = &word;
  b.plVal = &n2;
  UINT argErr = 99;
  VARIANT bad;
  VariantInit(&bad);
  bad.vt = VT_BYREF | VT_BSTR;
  bad.pbstrVal = &word;
  EXPECT_EQ(Call(kSwap, DISPATCH_METHOD, {bad, a}, {}, &result, &argErr), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u);
  EXPECT_STREQ(word, "abc");
  SysFreeString(word);
}

TEST_F(ComDispatch, FailuresBecomeExceptionsWithTheirTexts) {
  EXPECT_EQ(Call(kFail, DISPATCH_METHOD, {}), DISP_E_EXCEPTION);
  EXPECT_EQ(lastError_.Error(), E_ACCESSDENIED);
  EXPECT_EQ(lastError_.Description(), "the vault is closed");
  EXPECT_EQ(lastError_.Source(), "Bank.Account");

  EXPECT_EQ(Call(kThrow, DISPATCH_METHOD, {}), DISP_E_EXCEPTION);
  EXPECT_EQ(lastError_.Error(), static_cast<HRESULT>(0x80040213u));
  EXPECT_EQ(lastError_.Description(), "overdrawn");
  EXPECT_EQ(lastError_.Source(), "Account");
  EXPECT_STREQ(lastError_.ErrorMessage(), "IDispatch error #19");

  // Any other exception stops at the interface as E_FAIL with its text.
  EXPECT_EQ(Call(kCrash, DISPATCH_METHOD, {}), DISP_E_EXCEPTION);
  EXPECT_EQ(lastError_.Error(), E_FAIL);
  EXPECT_EQ(lastError_.Description(), "disk full");

  try {
    com::Invoke(obj_, "Fail", DISPATCH_METHOD);
    FAIL() << "no exception";
  } catch (const com::ComError& e) {
    EXPECT_EQ(e.Error(), E_ACCESSDENIED);
    EXPECT_EQ(e.Description(), "the vault is closed");
  }
  EXPECT_THROW(com::Invoke(obj_, "NoSuchMember", DISPATCH_METHOD), com::ComError);
  EXPECT_THROW(com::Invoke(nullptr, "Fail", DISPATCH_METHOD), com::ComError);

  // Without an EXCEPINFO the caller finds the texts in the error info.
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  EXPECT_EQ(obj_->Invoke(kFail, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), DISP_E_EXCEPTION);
  try {
    com::ThrowComError(E_ACCESSDENIED, obj_, IID_IDispatch);
  } catch (const com::ComError& e) {
    EXPECT_EQ(e.Description(), "the vault is closed");
  }
}

TEST_F(ComDispatch, NewEnumListsItems) {
  Variant items = com::Invoke(obj_, DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
  ASSERT_EQ(items.vt, VT_UNKNOWN);
  com::Ptr<IEnumVARIANT> e(items.punkVal);
  ASSERT_TRUE(e);
  VARIANT got[3];
  ULONG n = 0;
  EXPECT_EQ(e->Next(3, got, &n), S_FALSE);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(Describe(got[0]), "BSTR:a");
  EXPECT_EQ(Describe(got[1]), "I4:2");
  VariantClear(&got[0]);
  VariantClear(&got[1]);
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(1), S_OK);
  EXPECT_EQ(e->Next(1, got, nullptr), S_OK);
  EXPECT_EQ(Describe(got[0]), "I4:2");
  VariantClear(&got[0]);
}

TEST_F(ComDispatch, TypeInformationDescribesMembers) {
  UINT count = 0;
  ASSERT_EQ(obj_->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  com::Ptr<ITypeInfo> ti;
  ASSERT_EQ(obj_->GetTypeInfo(0, LOCALE_USER_DEFAULT, ti.GetAddressOf()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(ti->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  const USHORT funcs = attr->cFuncs;
  ti->ReleaseTypeAttr(attr);
  EXPECT_EQ(funcs, 10);

  // Find Describe and Swap the way a caller walks the function list.
  bool sawDescribe = false, sawSwap = false;
  for (UINT i = 0; i < funcs; ++i) {
    FUNCDESC* fd = nullptr;
    ASSERT_EQ(ti->GetFuncDesc(i, &fd), S_OK);
    if (fd->memid == kDescribe) {
      sawDescribe = true;
      EXPECT_EQ(fd->invkind, INVOKE_FUNC);
      EXPECT_EQ(fd->cParams, 2);
      EXPECT_EQ(fd->cParamsOpt, 1);
      EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_BSTR);
      EXPECT_EQ(fd->lprgelemdescParam[0].tdesc.vt, VT_BSTR);
      EXPECT_EQ(fd->lprgelemdescParam[1].tdesc.vt, VT_I4);
    }
    if (fd->memid == kSwap) {
      sawSwap = true;
      EXPECT_EQ(fd->lprgelemdescParam[1].tdesc.vt, VT_BYREF | VT_I4);
    }
    if (fd->memid == kFail) {
      EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_VOID);
    }
    ti->ReleaseFuncDesc(fd);
  }
  EXPECT_TRUE(sawDescribe);
  EXPECT_TRUE(sawSwap);
  FUNCDESC* fd = nullptr;
  EXPECT_EQ(ti->GetFuncDesc(funcs, &fd), TYPE_E_ELEMENTNOTFOUND);

  BSTR names[3] = {};
  UINT got = 0;
  ASSERT_EQ(ti->GetNames(kDescribe, names, 3, &got), S_OK);
  ASSERT_EQ(got, 3u);
  EXPECT_STREQ(names[0], "Describe");
  EXPECT_STREQ(names[2], "count");
  for (BSTR& n : names) SysFreeString(n);
  BSTR name = nullptr;
  ASSERT_EQ(ti->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_STREQ(name, "Account");
  SysFreeString(name);
}

// In-process calls take the arguments in the order written, a put's value
// last, convert them as Invoke does, and hand back out parameters in place
// with their flags set; failures answer as Invoke's.
TEST_F(ComDispatch, InProcessCallsMatchInvoke) {
  auto* account = static_cast<com::DispatchObject*>(static_cast<Account*>(obj_.Get()));
  Variant put[] = {Variant("12.5")};  // text where a number is declared
  ASSERT_EQ(account->InvokeInProcess(kBalance, DISPATCH_PROPERTYPUT, put, 1, nullptr, nullptr), S_OK);
  Variant balance;
  ASSERT_EQ(account->InvokeInProcess(kBalance, DISPATCH_PROPERTYGET, nullptr, 0, &balance, nullptr), S_OK);
  EXPECT_EQ(balance.vt, VT_R8);
  EXPECT_EQ(balance.dblVal, 12.5);

  Variant describe[] = {Variant("x"), Variant::Missing()};
  Variant text;
  ASSERT_EQ(account->InvokeInProcess(kDescribe, DISPATCH_METHOD, describe, 2, &text, nullptr), S_OK);
  ASSERT_EQ(text.vt, VT_BSTR);
  EXPECT_STREQ(text.bstrVal, "x:-");

  Variant swap[] = {Variant("7"), Variant(int32_t(3))};
  bool written[2] = {false, false};
  Variant two;
  ASSERT_EQ(account->InvokeInProcess(kSwap, DISPATCH_METHOD, swap, 2, &two, nullptr, written), S_OK);
  EXPECT_TRUE(written[0] && written[1]);
  // As through a BYREF VARIANT: the values come back as the member left them.
  ASSERT_EQ(swap[0].vt, VT_I4);
  EXPECT_EQ(swap[0].lVal, 3);
  ASSERT_EQ(swap[1].vt, VT_BSTR);
  EXPECT_STREQ(swap[1].bstrVal, "7");
  ASSERT_EQ(two.vt, VT_BSTR);
  EXPECT_STREQ(two.bstrVal, "2");

  struct {
    DISPID id;
    uint16_t flags;
    std::vector<Variant> args;
    HRESULT hr;
    const char* description;
  } const failures[] = {
      {99, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND, nullptr},
      {kDeposit, DISPATCH_METHOD, {}, DISP_E_BADPARAMCOUNT, nullptr},
      {kDeposit, DISPATCH_METHOD, {Variant(1.0), Variant(2.0)}, DISP_E_BADPARAMCOUNT, nullptr},
      {kDeposit, DISPATCH_METHOD, {Variant("many")}, DISP_E_TYPEMISMATCH, nullptr},
      {kBalance, DISPATCH_PROPERTYPUT, {}, DISP_E_PARAMNOTOPTIONAL, nullptr},
      {kThrow, DISPATCH_METHOD, {}, DISP_E_EXCEPTION, "overdrawn"},
      {kCrash, DISPATCH_METHOD, {}, DISP_E_EXCEPTION, "disk full"},
  };
  for (const auto& f : failures) {
    std::vector<Variant> args = f.args;
    EXCEPINFO ei = {};
    Variant ignored;
    EXPECT_EQ(account->InvokeInProcess(f.id, f.flags, args.data(), static_cast<UINT>(args.size()), &ignored, &ei), f.hr)
        << f.id;
    if (f.description && ei.bstrDescription) {
      EXPECT_STREQ(ei.bstrDescription, f.description);
    }
    if (f.description) {
      EXPECT_NE(ei.bstrDescription, nullptr);
    }
    ClearExcepInfo(&ei);
  }
}

// Objects of one class share a member table built once; each handler
// reaches its own object through the call.
class Cell : public com::DispatchObject {
 public:
  explicit Cell(int v) : DispatchObject(Table()), value(v) {}
  int value;

 private:
  static const SharedTable& Table() {
    static const SharedTable table("Cell", IID_IDispatch,
                                   {{"Value", 1, INVOKE_PROPERTYGET, VT_I4, {}, [](DispCall& c) {
                                       c.result = static_cast<Cell*>(c.object)->value;
                                       return S_OK;
                                     }}});
    return table;
  }
};

TEST(DispatchObjectTest, SharedTableReachesEachObject) {
  com::Ptr<IDispatch> a(new Cell(1), false), b(new Cell(2), false);
  Variant ra, rb;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  ASSERT_EQ(a->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &ra, nullptr, nullptr), S_OK);
  ASSERT_EQ(b->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &rb, nullptr, nullptr), S_OK);
  EXPECT_EQ(ra.lVal, 1);
  EXPECT_EQ(rb.lVal, 2);
}

// From tells this process's dispatch objects from any other COM object and
// leaves the reference count as it was.
TEST(DispatchObjectTest, FromFindsOnlyDispatchObjects) {
  auto* cell = new Cell(7);
  com::Ptr<IDispatch> a(cell, false);
  EXPECT_EQ(com::DispatchObject::From(a.Get()), cell);
  EXPECT_EQ(a->AddRef(), 2u);
  EXPECT_EQ(a->Release(), 1u);
  com::Ptr<IEnumVARIANT> other(com::MakeVariantEnum({}), false);
  EXPECT_EQ(com::DispatchObject::From(other.Get()), nullptr);
  EXPECT_EQ(com::DispatchObject::From(nullptr), nullptr);
}

// A member of every kind under one id, and under another a get and a put by
// reference only: each way of calling reaches the member a dispatch built
// from a type library would.
class Kinds : public com::DispatchObject {
 public:
  Kinds() : DispatchObject("Kinds") {
    auto answer = [this](const char* which) {
      return [this, which](DispCall&) {
        ran = which;
        return S_OK;
      };
    };
    AddPropertyGet("All", 1, VT_BSTR, answer("get"));
    AddMethod("All", 1, VT_BSTR, {}, answer("method"));
    AddPropertyPutRef("All", 1, VT_VARIANT, answer("putref"));
    AddPropertyPut("All", 1, VT_VARIANT, answer("put"));
    AddPropertyPutRef("Some", 2, VT_VARIANT, answer("putref"));
    AddPropertyGet("Some", 2, VT_BSTR, answer("get"));
  }
  std::string ran;  // the member the last call reached
};

TEST(DispatchObjectTest, EachWayOfCallingFindsItsMember) {
  struct Case {
    DISPID id;
    uint16_t flags;
    const char* reached;  // null: no member
  } cases[] = {
      {1, DISPATCH_METHOD, "method"},
      {1, DISPATCH_PROPERTYGET, "get"},
      {1, DISPATCH_METHOD | DISPATCH_PROPERTYGET, "method"},
      {1, DISPATCH_PROPERTYPUT, "put"},
      {1, DISPATCH_PROPERTYPUTREF, "putref"},
      {2, DISPATCH_METHOD, nullptr},
      {2, DISPATCH_METHOD | DISPATCH_PROPERTYGET, "get"},
      {2, DISPATCH_PROPERTYPUT, "putref"},
      {2, DISPATCH_PROPERTYPUTREF, "putref"},
      {3, DISPATCH_PROPERTYGET, nullptr},
  };
  com::Ptr<Kinds> object(new Kinds(), false);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << c.id << " flags " << c.flags);
    Variant value(int32_t{1});
    const bool put = c.flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    Variant result;
    object->ran.clear();
    const HRESULT hr = object->InvokeInProcess(c.id, c.flags, put ? &value : nullptr, put ? 1 : 0, &result, nullptr);
    EXPECT_EQ(hr, c.reached ? S_OK : DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(object->ran, c.reached ? c.reached : "");
  }
}

// The arguments of a call are its own whatever calls run inside its
// handler, whether a handler keeps its argument list or not, and on every
// thread.
class Relay : public com::DispatchObject {
 public:
  explicit Relay(Relay* next) : DispatchObject("Relay"), next_(next) {
    AddMethod("Join", 1, VT_BSTR, {{"a", VT_BSTR}, {"b", VT_BSTR}, {"c", VT_BSTR, PARAMFLAG_FIN | PARAMFLAG_FOPT}},
              [this](DispCall& c) {
                std::string inner;
                if (next_) {
                  Variant args[3] = {Variant("x"), Variant("y"), Variant("z")};
                  Variant r;
                  if (next_->InvokeInProcess(1, DISPATCH_METHOD, args, 3, &r, nullptr) != S_OK) return E_FAIL;
                  inner = std::string("(") + r.bstrVal + ")";
                }
                std::string s = std::string(c.args[0].bstrVal) + c.args[1].bstrVal + inner;
                if (!c.IsMissing(2)) s += c.args[2].bstrVal;
                c.result = s;
                return S_OK;
              });
    AddMethod("Keep", 2, VT_EMPTY, {{"a", VT_VARIANT}}, [this](DispCall& c) {
      kept = std::move(c.args);
      return S_OK;
    });
  }
  std::vector<Variant> kept;

 private:
  Relay* next_;
};

TEST(DispatchObjectTest, ArgumentsStayEachCallsOwn) {
  com::Ptr<Relay> inner(new Relay(nullptr), false), outer(new Relay(inner.Get()), false);
  auto join = [&](Relay* r, std::vector<Variant> args) {
    Variant result;
    EXPECT_EQ(r->InvokeInProcess(1, DISPATCH_METHOD, args.data(), static_cast<UINT>(args.size()), &result, nullptr),
              S_OK);
    return result.vt == VT_BSTR ? std::string(result.bstrVal) : std::string("?");
  };
  auto run = [&] {
    EXPECT_EQ(join(outer.Get(), {Variant("a"), Variant("b")}), "ab(xyz)");
    Variant keep[1] = {Variant("kept")};
    EXPECT_EQ(outer->InvokeInProcess(2, DISPATCH_METHOD, keep, 1, nullptr, nullptr), S_OK);
    EXPECT_EQ(join(inner.Get(), {Variant("p"), Variant("q"), Variant("r")}), "pqr");
    EXPECT_EQ(join(outer.Get(), {Variant("c"), Variant("d"), Variant("e")}), "cd(xyz)e");
    ASSERT_EQ(outer->kept.size(), 1u);
    EXPECT_STREQ(outer->kept[0].bstrVal, "kept");
  };
  run();
  std::thread(run).join();
  run();
}

}  // namespace
