// The Script Control API: modules, code, calls, errors, time-out, named
// host objects, and a typical user exit run against test host objects.
#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "HostRecord.h"
#include "comrt/dispobject.h"
#include "comrt/object.h"
#include "comrt/ptr.h"
#include "comrt/safearray.h"
#include "vbs/ComBridge.h"
#include "vbs/Ops.h"
#include "vbs/RuntimeError.h"
#include "vbs/ScriptControl.h"

namespace {

using vbs::ScriptControl;
using vbs::Variant;

using vbstest::Record;

// The log object scripts see as "LogMsg".
class LogMsg : public com::DispatchObject {
 public:
  std::string message;
  int type = 0;  // 0 ok, 1 warning, 2 error, 3 fatal
  LogMsg() : DispatchObject("IMVScriptLogMsg") {
    AddMethod("RaiseError", 1, VT_EMPTY, {{"prmDescription", VT_BSTR}}, [this](com::DispCall& c) {
      message = c.args[0].ToString();
      type = 2;
      return E_FAIL;
    });
    AddMethod("RaiseFatal", 2, VT_EMPTY, {{"prmDescription", VT_BSTR}}, [this](com::DispCall& c) {
      message = c.args[0].ToString();
      type = 3;
      return E_FAIL;
    });
    AddMethod("RaiseWarning", 3, VT_EMPTY, {{"prmDescription", VT_BSTR}}, [this](com::DispCall& c) {
      if (!message.empty()) message += ",";
      message += c.args[0].ToString();
      type = 1;
      return S_OK;
    });
  }
};

// A collection of three names for For Each, and by number (its default
// member Item).
class Names : public com::DispatchObject {
 public:
  Names() : DispatchObject("Names") {
    AddPropertyGet(
        "Item", DISPID_VALUE, VT_BSTR,
        [](com::DispCall& c) {
          const double i = c.args[0].ToDouble();
          if (i < 1 || i > 3) return DISP_E_BADINDEX;
          c.result = std::string(1, static_cast<char>('a' + i - 1));
          return S_OK;
        },
        {{"index", VT_VARIANT}});
    AddMethod("_NewEnum", DISPID_NEWENUM, VT_UNKNOWN, {}, [](com::DispCall& c) {
      IEnumVARIANT* e = com::MakeVariantEnum({com::Variant("a"), com::Variant("b"), com::Variant("c")});
      c.result = com::Variant(static_cast<IUnknown*>(e), false);
      return S_OK;
    });
  }
};

// A small application object: printing, a getter that answers S_FALSE, and
// a collection of parameters for For Each.
class Application : public com::DispatchObject {
 public:
  std::vector<std::string> printed;
  int namesMade = 0;  // calls of the method NewNames
  Application() : DispatchObject("IZEPApplication") {
    AddMethod("NewNames", 24, VT_DISPATCH, {}, [this](com::DispCall& c) {
      ++namesMade;
      c.result = com::Variant(static_cast<IDispatch*>(new Names()), false);
      return S_OK;
    });
    AddMethod("Print", 30, VT_EMPTY, {{"text", VT_BSTR}}, [this](com::DispCall& c) {
      printed.push_back(c.args[0].ToString());
      return S_OK;
    });
    AddPropertyGet("Verbose", 2, VT_VARIANT, [](com::DispCall&) { return S_FALSE; });
    AddPropertyGet("ProfileName", 1, VT_BSTR, [](com::DispCall& c) {
      c.result = "default";
      return S_OK;
    });
    AddPropertyGet("Names", 22, VT_DISPATCH, [](com::DispCall& c) {
      c.result = com::Variant(static_cast<IDispatch*>(new Names()), false);
      return S_OK;
    });
    AddMethod("Describe", 23, VT_BSTR, {{"obj", VT_VARIANT}}, [](com::DispCall& c) {
      // Calls back into whatever object it is given (a script's Dictionary).
      com::Variant& o = c.args[0];
      if (o.vt != VT_DISPATCH || !o.pdispVal) return E_INVALIDARG;
      DISPID id = DISPID_UNKNOWN;
      char name[] = "Count";
      LPOLESTR names[1] = {name};
      HRESULT hr = o.pdispVal->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
      if (FAILED(hr)) return hr;
      DISPPARAMS dp{nullptr, nullptr, 0, 0};
      com::Variant r;
      hr = o.pdispVal->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &dp, &r, nullptr, nullptr);
      if (FAILED(hr)) return hr;
      c.result = "count=" + r.ToString();
      return S_OK;
    });
  }
};

// A host object whose methods fail with a given HRESULT or write back
// through by-reference parameters.
class Checker : public com::DispatchObject {
 public:
  Checker() : DispatchObject("Checker") {
    AddMethod("Fail", 1, VT_EMPTY, {{"hr", VT_I4}}, [](com::DispCall& c) { return static_cast<HRESULT>(c.args[0].lVal); });
    AddMethod("Twice", 2, VT_EMPTY, {{"n", VT_I4, PARAMFLAG_FIN | PARAMFLAG_FOUT}}, [](com::DispCall& c) {
      c.args[0].lVal *= 2;
      return S_OK;
    });
    AddMethod("Echo", 3, VT_VARIANT, {{"v", VT_VARIANT}}, [](com::DispCall& c) {
      c.result = c.args[0];
      return S_OK;
    });
    AddPropertyGet("Answer", 4, VT_I4, [](com::DispCall& c) {
      c.result = 42;
      return S_OK;
    });
  }
};

// An IDispatch that fails every call with full exception information.
class HelpRaiser : public com::Object<IDispatch> {
 public:
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** pp) override {
    *pp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) override {
    ids[0] = 1;
    return S_OK;
  }
  HRESULT Invoke(DISPID, REFIID, LCID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO* ei, UINT*) override {
    *ei = EXCEPINFO{};
    ei->scode = E_INVALIDARG;
    ei->bstrSource = SysAllocString("Raiser");
    ei->bstrDescription = SysAllocString("The row is rejected");
    ei->bstrHelpFile = SysAllocString("help.chm");
    ei->dwHelpContext = 42;
    return DISP_E_EXCEPTION;
  }
};

// An IDispatch of its own making (no member table, no type information)
// with one method, Take, that notes the type of each argument it is given
// (an array by reference: "[F]" when its size is fixed, else "[]") and sets
// 99 into the other ones that come by reference.
class ArgumentKinds : public com::Object<IDispatch> {
 public:
  std::string kinds;  // per call: the hexadecimal types, comma-separated, then ';'
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** pp) override {
    *pp = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) override {
    ids[0] = 1;
    return S_OK;
  }
  HRESULT Invoke(DISPID, REFIID, LCID, uint16_t, DISPPARAMS* dp, VARIANT*, EXCEPINFO*, UINT*) override {
    for (UINT i = dp->cArgs; i-- > 0;) {
      VARIANT& a = dp->rgvarg[i];
      char hex[8];
      std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(a.vt));
      kinds += hex;
      const bool array = a.vt == (VT_BYREF | VT_VARIANT) && (a.pvarVal->vt & VT_ARRAY);
      if (array) kinds += (a.pvarVal->parray->fFeatures & FADF_FIXEDSIZE) ? "[F]" : "[]";
      kinds += i ? "," : ";";
      if (a.vt == (VT_BYREF | VT_VARIANT) && !array) {
        VariantClear(a.pvarVal);
        a.pvarVal->vt = VT_I4;
        a.pvarVal->lVal = 99;
      }
    }
    return S_OK;
  }
};

void AddCodeOrReport(vbs::Module& m, const std::string& code) {
  try {
    m.AddCode(code);
  } catch (const vbs::ControlError& e) {
    ADD_FAILURE() << e.what() << " at line " << e.Source();
    throw;
  }
}

class VbsControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sc.SetLanguage("VBScript");
    sc.SetTimeout(-1);
  }
  ScriptControl sc;
};

TEST_F(VbsControlTest, LanguageAndTimeoutSettings) {
  ScriptControl fresh;
  EXPECT_THROW(fresh.AddCode("x = 1"), vbs::ControlError);
  EXPECT_THROW(fresh.SetLanguage("JScript"), vbs::ControlError);
  fresh.SetLanguage("vbscript");
  EXPECT_EQ(fresh.Language(), "VBScript");
  EXPECT_THROW(fresh.SetTimeout(-2), vbs::ControlError);
  fresh.SetTimeout(-1);
  fresh.SetTimeout(0);
  EXPECT_EQ(fresh.Timeout(), 0);
}

TEST_F(VbsControlTest, ModulesAreNamedAndNumbered) {
  EXPECT_EQ(sc.Modules().Count(), 1);
  EXPECT_EQ(sc.Modules().Item(1).Name(), "Global");
  vbs::Module& a = sc.Modules().Add("Exits");
  EXPECT_EQ(sc.Modules().Count(), 2);
  EXPECT_EQ(&sc.Modules().Item(2), &a);
  EXPECT_EQ(&sc.Modules().Item("Exits"), &a);
  EXPECT_THROW(sc.Modules().Add("Exits"), vbs::ControlError);
  EXPECT_NO_THROW(sc.Modules().Add("exits"));  // names differing in case are different modules
  EXPECT_THROW(sc.Modules().Add(""), vbs::ControlError);
  EXPECT_THROW(sc.Modules().Item(4), vbs::ControlError);
  EXPECT_THROW(sc.Modules().Item(0), vbs::ControlError);
}

TEST_F(VbsControlTest, CompileErrorAddsNothingAndDescribesTheError) {
  vbs::Module& m = sc.Modules().Add("M");
  EXPECT_THROW(m.AddCode("Sub Good()\nEnd Sub\n\nx = (1 +\n"), vbs::ControlError);
  const vbs::ErrorInfo& e = sc.Error();
  EXPECT_EQ(e.Number, 1002);
  EXPECT_EQ(e.Source, "VBScript compilation error");
  EXPECT_EQ(e.Description, "Syntax error");
  EXPECT_EQ(e.Line, 4);
  EXPECT_EQ(e.Column, 9);
  EXPECT_EQ(e.Text, "x = (1 +");
  EXPECT_TRUE(m.Procedures().empty());
  EXPECT_THROW(m.Run("Good"), vbs::ControlError);
  EXPECT_EQ(sc.Error().Number, 35);
}

TEST_F(VbsControlTest, RuntimeErrorInTopLevelCodeKeepsTheProcedures) {
  vbs::Module& m = sc.Modules().Add("M");
  try {
    m.AddCode("Function F()\n F = 7\nEnd Function\nx = 1\ny = x / 0\n");
    FAIL() << "expected a run-time error";
  } catch (const vbs::ControlError& ex) {
    EXPECT_EQ(ex.Error(), static_cast<HRESULT>(0x800A000Bu));
  }
  EXPECT_EQ(sc.Error().Number, 11);
  EXPECT_EQ(sc.Error().Line, 5);
  EXPECT_EQ(sc.Error().Text, "");
  EXPECT_EQ(vbs::toString(m.Run("f")), "7");
  EXPECT_EQ(sc.Error().Number, 0);  // cleared by the next operation
}

TEST_F(VbsControlTest, ProceduresListDeclarationOrder) {
  vbs::Module& m = sc.Modules().Add("M");
  m.AddCode("Sub B(x, y)\nEnd Sub\nFunction A()\nEnd Function\n");
  m.AddCode("Function C(z)\nEnd Function\n");
  auto procs = m.Procedures();
  ASSERT_EQ(procs.size(), 3u);
  EXPECT_EQ(procs[0].Name, "B");
  EXPECT_EQ(procs[0].NumArgs, 2);
  EXPECT_FALSE(procs[0].HasReturnValue);
  EXPECT_EQ(procs[1].Name, "A");
  EXPECT_TRUE(procs[1].HasReturnValue);
  EXPECT_EQ(procs[2].Name, "C");
  EXPECT_TRUE(sc.Modules().Item(1).Procedures().empty());
}

// Compile answers what AddCode would declare, and runs nothing: top-level
// code that needs an object nobody added, or that would fail, is no error.
TEST_F(VbsControlTest, CompileDeclaresWithoutRunningOrAdding) {
  const std::vector<vbs::ProcedureInfo> procs = sc.Compile(
      "x = Application.ProfileName\ny = 1 / 0\nSub B(x, y)\nEnd Sub\nFunction A()\nEnd Function\n"
      "If False Then\nFunction Inner(p)\nEnd Function\nEnd If\nFunction b(z)\nEnd Function\n"
      "Class K\nSub Member(a, b, c)\nEnd Sub\nEnd Class\n");
  std::vector<std::string> described;
  for (const vbs::ProcedureInfo& p : procs) {
    described.push_back(p.Name + "/" + std::to_string(p.NumArgs) + (p.HasReturnValue ? "F" : "S"));
  }
  // The later b replaces B where B stood; a class's members are not the module's.
  EXPECT_EQ(described, (std::vector<std::string>{"b/1F", "A/0F", "Inner/1F"}));
  EXPECT_EQ(sc.Modules().Count(), 1);
  EXPECT_TRUE(sc.Modules().Item(1).Procedures().empty());
  EXPECT_THROW(sc.Run("A"), vbs::ControlError);

  EXPECT_THROW(sc.Compile("Sub Good()\nEnd Sub\n\nx = (1 +\n"), vbs::ControlError);
  EXPECT_EQ(sc.Error().Number, 1002);
  EXPECT_EQ(sc.Error().Source, "VBScript compilation error");
  EXPECT_EQ(sc.Error().Line, 4);
  EXPECT_EQ(sc.Error().Text, "x = (1 +");

  ScriptControl noLanguage;
  EXPECT_THROW(noLanguage.Compile("x = 1"), vbs::ControlError);
}

TEST_F(VbsControlTest, RunLooksUpModuleThenGlobalAndPassesCopies) {
  sc.AddCode("Function Helper(x)\n Helper = x * 2\nEnd Function\n");
  vbs::Module& m = sc.Modules().Add("M");
  m.AddCode(
      "Function Twice(v)\n Twice = Helper(v)\n v = 0\nEnd Function\n"
      "Sub Nothing1()\nEnd Sub\nFunction Unset()\nEnd Function\n");
  std::vector<Variant> args{Variant::integer(21)};
  EXPECT_EQ(vbs::toString(m.Run("TWICE", args)), "42");
  EXPECT_EQ(args[0].i2(), 21);  // the ByRef parameter was bound to a copy
  EXPECT_EQ(vbs::toString(m.Run("helper", {Variant::integer(5)})), "10");
  EXPECT_TRUE(m.Run("Nothing1").isEmpty());
  EXPECT_TRUE(m.Run("Unset").isEmpty());
  EXPECT_THROW(m.Run("Missing"), vbs::ControlError);
  EXPECT_EQ(sc.Error().Number, 35);
  EXPECT_THROW(m.Run("Twice"), vbs::ControlError);
  EXPECT_EQ(sc.Error().Number, 450);
  // A procedure of another, non-global module is not found.
  vbs::Module& other = sc.Modules().Add("Other");
  EXPECT_THROW(other.Run("Twice", args), vbs::ControlError);
}

// Run calls the procedure the name stands for now: a later definition, one
// made by the script itself, or one after Reset replaces the one called before.
TEST_F(VbsControlTest, RunCallsTheLatestDefinition) {
  sc.AddCode("Function F()\n F = 1\nEnd Function\n");
  EXPECT_EQ(vbs::toString(sc.Run("F")), "1");
  sc.AddCode("Function F()\n F = 2\nEnd Function\n");
  EXPECT_EQ(vbs::toString(sc.Run("F")), "2");
  sc.ExecuteStatement("ExecuteGlobal \"Function F()\" & vbCrLf & \"F = 3\" & vbCrLf & \"End Function\"");
  EXPECT_EQ(vbs::toString(sc.Run("F")), "3");
  sc.Reset();
  EXPECT_THROW(sc.Run("F"), vbs::ControlError);
  EXPECT_EQ(sc.Error().Number, 35);
  sc.AddCode("Function F()\n F = 4\nEnd Function\n");
  EXPECT_EQ(vbs::toString(sc.Run("F")), "4");
}

// A host's Boolean may hold 1 instead of -1: it stays true and prints as
// True, but is not equal to the language's True.
TEST_F(VbsControlTest, HostBooleanOneIsKept) {
  sc.AddCode("Function B(v)\n If v Then B = CStr(v) & (v = True) & CInt(v)\nEnd Function\n");
  EXPECT_EQ(vbs::toString(sc.Run("B", {Variant::rawBoolean(1)})), "TrueFalse1");
}

TEST_F(VbsControlTest, RunWithSafeArrayOfVariants) {
  sc.AddCode("Function Join3(a, b, c)\n Join3 = a & \"-\" & b & \"-\" & TypeName(c)\nEnd Function\n"
             "Function NoArgs()\n NoArgs = 1\nEnd Function\n");
  SAFEARRAY* psa = vbstest::ArgumentArray({com::Variant("x"), com::Variant(int32_t{5}), com::Variant(true)});
  com::Variant r = sc.Run("Join3", psa);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);  // Run left the array unlocked
  EXPECT_EQ(r.vt, VT_BSTR);
  EXPECT_EQ(r.ToString(), "x-5-Boolean");
  SAFEARRAY* none = SafeArrayCreateVector(VT_VARIANT, 0, 0);
  EXPECT_EQ(sc.Run("NoArgs", none).ToInt32(), 1);
  EXPECT_EQ(SafeArrayDestroy(none), S_OK);
  // An argument the language has no value for fails the call, and leaves
  // the array unlocked too.
  com::Ptr<IEnumVARIANT> notDispatch(com::MakeVariantEnum({}), false);
  SAFEARRAY* bad = vbstest::ArgumentArray({com::Variant(static_cast<IUnknown*>(notDispatch.Get()))});
  EXPECT_THROW(sc.Run("NoArgs", bad), vbs::ControlError);
  EXPECT_EQ(sc.Error().Number, 13);
  EXPECT_EQ(sc.Error().Description.rfind("The arguments of 'NoArgs' cannot be read", 0), 0u) << sc.Error().Description;
  EXPECT_EQ(SafeArrayDestroy(bad), S_OK);
  // The values read before the one that fails are let go again.
  com::Ptr<vbstest::Record> rec(new vbstest::Record({"A"}), false);
  SAFEARRAY* half = vbstest::ArgumentArray(
      {com::Variant(static_cast<IDispatch*>(rec.Get())), com::Variant(static_cast<IUnknown*>(notDispatch.Get()))});
  EXPECT_THROW(sc.Run("NoArgs", half), vbs::ControlError);
  EXPECT_EQ(sc.Error().Number, 13);
  EXPECT_EQ(SafeArrayDestroy(half), S_OK);
  EXPECT_EQ(rec->AddRef(), 2u);  // the test's own reference and this one
  rec->Release();
}

TEST_F(VbsControlTest, ResetDropsCodeAndNamedObjects) {
  com::Ptr<Application> app(new Application(), false);
  sc.AddObject("Application", app.Get());
  sc.Modules().Add("M").AddCode("Sub S()\nEnd Sub\n");
  sc.AddCode("Dim g\ng = 5\n");
  sc.Reset();
  EXPECT_EQ(sc.Modules().Count(), 1);
  EXPECT_TRUE(sc.Eval("IsEmpty(g)").boolValue());
  EXPECT_THROW(sc.Eval("Application.ProfileName"), vbs::ControlError);
  EXPECT_NO_THROW(sc.AddObject("Application", app.Get()));
}

TEST_F(VbsControlTest, EvalAndExecuteStatementWorkInModuleScope) {
  vbs::Module& m = sc.Modules().Add("M");
  m.ExecuteStatement("Dim counter\ncounter = 41");
  m.ExecuteStatement("counter = counter + 1");
  EXPECT_EQ(vbs::toString(m.Eval("counter")), "42");
  EXPECT_TRUE(sc.Eval("IsEmpty(counter)").boolValue());  // Global does not see module M's variables
  EXPECT_THROW(sc.Eval("1 +"), vbs::ControlError);
  EXPECT_EQ(sc.Error().Number, 1002);
}

TEST_F(VbsControlTest, TimeoutEndsTheCallAndCannotBeTrapped) {
  sc.SetTimeout(100);
  sc.AddCode("Sub Spin()\n On Error Resume Next\n Do\n Loop\nEnd Sub\nSub Deep()\n Deep\nEnd Sub\n");
  EXPECT_THROW(sc.Run("Spin"), vbs::ControlError);
  EXPECT_EQ(sc.Error().Number, vbs::kTimeoutHResult);
  // The control stays usable.
  EXPECT_EQ(vbs::toString(sc.Eval("1 + 1")), "2");
  sc.SetTimeout(-1);
  EXPECT_THROW(sc.Run("Deep"), vbs::ControlError);
  EXPECT_EQ(sc.Error().Number, 28);
}

// Runaway recursion ends with error 28 instead of overflowing the stack,
// also on a thread with a small stack.
TEST_F(VbsControlTest, RecursionLimitOnSmallStack) {
  sc.AddCode("Function Deep(n)\n Deep = 1 + Deep(n + 1)\nEnd Function\n");
  struct Job {
    ScriptControl* sc;
    int number = 0;
  } job{&sc};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1024 * 1024);
  pthread_t th;
  auto body = [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    try {
      j->sc->Run("Deep", {vbs::Variant::integer(0)});
    } catch (const vbs::ControlError&) {
      j->number = j->sc->Error().Number;
    }
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&th, &attr, body, &job), 0);
  pthread_join(th, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.number, 28);
}

TEST_F(VbsControlTest, MessageBoxFollowsAllowUI) {
  sc.AddCode("Function Ask()\n Ask = MsgBox(\"Continue?\")\nEnd Function\n");
  EXPECT_THROW(sc.Run("Ask"), vbs::ControlError);
  EXPECT_EQ(sc.Error().Number, 70);
  std::ostringstream out;
  sc.SetAllowUI(true);
  sc.SetOutStream(&out);
  EXPECT_EQ(vbs::toString(sc.Run("Ask")), "1");
  EXPECT_EQ(out.str(), "Continue?\n");
}

TEST_F(VbsControlTest, NamedObjectsAreSeenByEveryModule) {
  com::Ptr<Application> app(new Application(), false);
  sc.AddObject("Application", app.Get());
  EXPECT_THROW(sc.AddObject("application", app.Get()), vbs::ControlError);
  vbs::Module& m = sc.Modules().Add("M");
  m.AddCode(
      "Function Go()\n"
      " Application.Print 5\n"                      // coerced to text by the host
      " v = Application.Verbose\n"                  // S_FALSE leaves the result Empty
      " s = \"\"\n"
      " For Each n In Application.Names\n  s = s & n\n Next\n"
      " Set d = CreateObject(\"Scripting.Dictionary\")\n d.Add 1, 1: d.Add 2, 2\n"
      " Go = Application.ProfileName & \"|\" & IsEmpty(v) & \"|\" & s & \"|\" & Application.Describe(d)\n"
      "End Function\n");
  EXPECT_EQ(vbs::toString(m.Run("Go")), "default|True|abc|count=2");
  ASSERT_EQ(app->printed.size(), 1u);
  EXPECT_EQ(app->printed[0], "5");
}

// A property without parameters that is given arguments passes them to
// the default member of the object it answers (Application.Names(2) is
// Application.Names.Item(2)); a property answering no object, or a method,
// still refuses them (450).
TEST_F(VbsControlTest, ArgumentsOfAPropertyWithoutParametersIndexItsObject) {
  com::Ptr<Application> app(new Application(), false);
  sc.AddObject("Application", app.Get());
  sc.AddCode(
      "Function Indexed() : Indexed = Application.Names(2) & Application.Names.Item(3) : End Function\n"
      "Function Chained() : Set n = Application.Names : Chained = n(1) : End Function\n"
      "Function NotAnObject() : NotAnObject = Application.ProfileName(1) : End Function\n"
      "Function OutOfRange() : OutOfRange = Application.Names(4) : End Function\n"
      "Function MethodOfNone() : Set a = Application : MethodOfNone = a.NewNames(2) : End Function\n");
  EXPECT_EQ(vbs::toString(sc.Run("Indexed")), "bc");
  EXPECT_EQ(vbs::toString(sc.Run("Chained")), "a");
  EXPECT_THROW(sc.Run("NotAnObject"), vbs::ControlError);
  EXPECT_EQ(sc.Error().Number, 450);
  EXPECT_THROW(sc.Run("OutOfRange"), vbs::ControlError);
  EXPECT_EQ(sc.Error().Number, 9);  // the collection's own error
  // A method is no property: given arguments it takes none of, it is not
  // called at all.
  EXPECT_THROW(sc.Run("MethodOfNone"), vbs::ControlError);
  EXPECT_EQ(sc.Error().Number, 450);
  EXPECT_EQ(app->namesMade, 0);
}

TEST_F(VbsControlTest, HostErrorsAreTrappableAndReported) {
  com::Ptr<LogMsg> log(new LogMsg(), false);
  sc.AddObject("LogMsg", log.Get());
  sc.AddCode(
      "Function Trapped()\n On Error Resume Next\n LogMsg.RaiseError \"bad row\"\n"
      " Trapped = Err.Number\nEnd Function\n"
      "Function Untrapped()\n LogMsg.RaiseFatal \"stop\"\n Untrapped = 1\nEnd Function\n"
      "Function NoMember()\n LogMsg.Whatever\nEnd Function\n");
  EXPECT_EQ(vbs::toLong(sc.Run("Trapped")), static_cast<int32_t>(E_FAIL));
  EXPECT_THROW(sc.Run("Untrapped"), vbs::ControlError);
  EXPECT_EQ(sc.Error().Number, static_cast<int32_t>(E_FAIL));
  EXPECT_EQ(sc.Error().Line, 7);
  EXPECT_EQ(log->type, 3);
  EXPECT_EQ(log->message, "stop");
  EXPECT_THROW(sc.Run("NoMember"), vbs::ControlError);
  EXPECT_EQ(sc.Error().Number, 438);
}

// Standard HRESULTs of host objects become the language's numbers; the
// help file and context of the exception reach Err.
TEST_F(VbsControlTest, HostErrorNumbersAndHelpReachErr) {
  com::Ptr<Checker> checker(new Checker(), false);
  com::Ptr<HelpRaiser> raiser(new HelpRaiser(), false);
  sc.AddObject("Checker", checker.Get());
  sc.AddObject("Raiser", raiser.Get());
  sc.AddCode("Function Code(hr)\n On Error Resume Next\n Checker.Fail hr\n Code = Err.Number\nEnd Function\n"
             "Function Help()\n On Error Resume Next\n Raiser.Go\n"
             " Help = Err.Number & \"|\" & Err.Source & \"|\" & Err.Description & \"|\" & Err.HelpFile & \"|\" & Err.HelpContext\n"
             "End Function\n");
  const struct {
    uint32_t hr;
    int32_t number;
  } cases[] = {
      {0x80070057u, 5},   {0x80004001u, 445}, {0x8007000Eu, 7},   {0x80020005u, 13},  {0x8002000Eu, 450},
      {0x8002000Bu, 9},   {0x8002000Au, 6},   {0x80020003u, 438}, {0x800A0035u, 53},  {0x80004005u, static_cast<int32_t>(0x80004005u)},
      // Storage, moniker, type library, class factory and remote server failures.
      {0x80030002u, 432}, {0x80030003u, 76},  {0x80030005u, 70},  {0x80030020u, 75},  {0x80030004u, 67},
      {0x80030008u, 7},   {0x80030070u, 61},  {0x80030050u, 58},  {0x800401E4u, 432}, {0x800401EAu, 432},
      {0x800401E3u, 429}, {0x800401E9u, 429}, {0x80028CA2u, 57},  {0x80020001u, 438}, {0x80080005u, 429},
      {0x800401F5u, 429}, {0x800401F8u, 429}, {0x80040111u, 429}, {0x800706BAu, 462},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hr);
    EXPECT_EQ(vbs::toLong(sc.Run("Code", {Variant::lng(static_cast<int32_t>(c.hr))})), c.number);
    // A number of the language comes with its own text.
    if (c.number > 0 && c.number < 65536) {
      EXPECT_NE(std::string(vbs::errorText(c.number)), "Unknown runtime error");
    }
  }
  EXPECT_EQ(vbs::toString(sc.Run("Help")), "5|Raiser|The row is rejected|help.chm|42");
}

// Variables passed to a host method see what it writes back; values and
// parenthesised arguments do not change.
TEST_F(VbsControlTest, HostMethodsTakeVariablesByReference) {
  com::Ptr<Checker> checker(new Checker(), false);
  sc.AddObject("Checker", checker.Get());
  sc.AddCode("Function T()\n n = 5\n Checker.Twice n\n Dim a(1)\n a(1) = 7\n Checker.Twice a(1)\n m = 3\n Checker.Twice (m)\n"
             " Checker.Twice 4\n T = n & \",\" & a(1) & \",\" & m & \",\" & Checker.Echo(\"x\")\nEnd Function\n");
  EXPECT_EQ(vbs::toString(sc.Run("T")), "10,14,3,x");
}

// A foreign IDispatch is given variables and array elements by reference,
// and literals, constants and what expressions answer by value.
TEST_F(VbsControlTest, ForeignObjectsTakeValuesByValue) {
  com::Ptr<ArgumentKinds> obj(new ArgumentKinds(), false);
  sc.AddObject("Obj", obj.Get());
  sc.AddCode("Const kName = \"k\"\nFunction T()\n Const kLocal = 7\n n = 5\n Dim a(1)\n a(1) = \"e\"\n"
             " Obj.Take \"abc\", 3, n, a(1), n + 1, (n), kName, kLocal, Trim(\" x \")\n"
             " x = Obj.Take(\"abc\")\n"
             " T = n & \",\" & a(1) & \",\" & kName & \",\" & kLocal\nEnd Function\n");
  EXPECT_EQ(vbs::toString(sc.Run("T")), "99,99,k,7");
  EXPECT_EQ(obj->kinds, "8,2,400C,400C,2,2,8,2,8;8;");
}

// An array declared with its size stays fixed on its way to the host and
// back: ReDim of it is still refused.
TEST_F(VbsControlTest, FixedArraysStayFixedThroughTheHost) {
  com::Ptr<ArgumentKinds> obj(new ArgumentKinds(), false);
  sc.AddObject("Obj", obj.Get());
  sc.AddCode("Function T()\n Dim a(1)\n ReDim b(1)\n Obj.Take a, b\n On Error Resume Next\n ReDim b(3)\n"
             " T = Err.Number\n ReDim a(3)\n T = T & \",\" & Err.Number & \",\" & UBound(a) & UBound(b)\nEnd Function\n");
  EXPECT_EQ(vbs::toString(sc.Run("T")), "0,10,13");
  EXPECT_EQ(obj->kinds, "400C[F],400C[];");
}

// A named object added with its members makes them globals.
TEST_F(VbsControlTest, AddObjectWithMembersMakesThemGlobal) {
  com::Ptr<Application> app(new Application(), false);
  com::Ptr<Checker> checker(new Checker(), false);
  sc.AddObject("App", app.Get(), true);
  sc.AddObject("Checker", checker.Get(), false);
  sc.AddCode("Function T()\n Print \"hello\"\n n = 2\n T = ProfileName & \",\" & App.ProfileName & \",\" & n\nEnd Function\n"
             "Function NotGlobal()\n NotGlobal = Answer\nEnd Function\n");
  EXPECT_EQ(vbs::toString(sc.Run("T")), "default,default,2");
  ASSERT_EQ(app->printed.size(), 1u);
  EXPECT_EQ(app->printed[0], "hello");
  // Without the flag the members stay behind the object's name.
  EXPECT_TRUE(sc.Run("NotGlobal").isEmpty());
}

// Long built-ins end with the time-out like script loops do.
TEST_F(VbsControlTest, TimeoutReachesLongBuiltIns) {
  sc.SetTimeout(100);
  sc.AddCode("Function T()\n s = String(20000000, \"a\")\n Do\n x = Replace(s, \"a\", \"b\")\n Loop\nEnd Function\n");
  EXPECT_THROW(sc.Run("T"), vbs::ControlError);
  EXPECT_EQ(sc.Error().Number, vbs::kTimeoutHResult);
}

// A host object that tells another thread the script has begun its work.
class Started : public com::DispatchObject {
 public:
  std::promise<void> started;
  Started() : DispatchObject("Started") {
    AddMethod("Now", 1, VT_EMPTY, {}, [this](com::DispCall&) {
      started.set_value();
      return S_OK;
    });
  }
};

// An interrupt requested from another thread ends a call that would never
// end by itself, whatever keeps it going and whether or not it traps
// errors; the call takes the request, and the control stays usable.
TEST_F(VbsControlTest, AnInterruptFromAnotherThreadEndsTheRunningCall) {
  const struct {
    const char* what;
    const char* body;
  } cases[] = {
      {"Do loop", " Do While True\n Loop\n"},
      {"While loop", " While True\n Wend\n"},
      {"For loop", " For i = 0 To 2000000000\n Next\n"},
      {"calls in a loop", " Do\n  x = Two()\n Loop\n"},
      {"errors trapped in a loop", " Do\n  x = 1 / 0\n Loop\n"},
      // (Made and dropped in one turn, an object has the engine's periodic
      // checks fall in its Class_Terminate, not at the loop's turns. Should
      // the stop be lost there, the loop ends after its 3,000,000 turns and
      // the call with it.)
      {"objects with a Class_Terminate made and dropped",
       " For i = 1 To 3000000\n  Set o = New Dropped\n  Set o = Nothing\n Next\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptControl control;
    control.SetLanguage("VBScript");
    control.SetTimeout(-1);
    auto interrupt = std::make_shared<vbs::Interrupt>();
    control.SetInterrupt(interrupt);
    com::Ptr<Started> started(new Started(), false);
    control.AddObject("Started", started.Get());
    control.AddCode(std::string("Class Dropped\n Private Sub Class_Terminate()\n End Sub\nEnd Class\n"
                                "Function Two()\n Two = 2\nEnd Function\nSub Spin()\n On Error Resume Next\n "
                                "Started.Now\n") +
                    c.body + "End Sub\n");
    std::future<void> begun = started->started.get_future();
    std::thread requester([&] {
      if (begun.wait_for(std::chrono::seconds(60)) == std::future_status::ready) interrupt->Request();
    });
    EXPECT_THROW(control.Run("Spin"), vbs::ControlError);
    requester.join();
    EXPECT_EQ(control.Error().Number, vbs::kInterruptHResult);
    EXPECT_EQ(control.Error().Description, "Script execution was interrupted");
    EXPECT_EQ(vbs::toString(control.Run("Two")), "2");
  }
}

// What each kind of request stops: a request made while no call runs is
// taken by the next call; a request whose grace has not passed stops
// nothing yet; a request for always stops every call until it is withdrawn.
TEST_F(VbsControlTest, AnInterruptStopsTheCallsItsRequestSays) {
  auto interrupt = std::make_shared<vbs::Interrupt>();
  sc.SetInterrupt(interrupt);
  sc.AddCode("Function Two()\n Two = 2\nEnd Function\n");

  interrupt->Request();
  EXPECT_THROW(sc.Run("Two"), vbs::ControlError);
  EXPECT_EQ(sc.Error().Number, vbs::kInterruptHResult);
  EXPECT_EQ(vbs::toString(sc.Run("Two")), "2");

  interrupt->Request(std::chrono::hours(1));
  EXPECT_EQ(vbs::toString(sc.Run("Two")), "2");
  interrupt->Request();  // an earlier time replaces the later one
  EXPECT_THROW(sc.Run("Two"), vbs::ControlError);

  interrupt->RequestAlways();
  interrupt->Request(std::chrono::hours(1));  // does not weaken it
  for (int i = 0; i < 2; ++i) {
    EXPECT_THROW(sc.Run("Two"), vbs::ControlError);
    EXPECT_THROW(sc.Eval("1 + 1"), vbs::ControlError);
    EXPECT_EQ(sc.Error().Number, vbs::kInterruptHResult);
  }
  interrupt->Withdraw();
  EXPECT_EQ(vbs::toString(sc.Run("Two")), "2");
  sc.SetInterrupt(nullptr);
  interrupt->RequestAlways();
  EXPECT_EQ(vbs::toString(sc.Run("Two")), "2");
}

// A host object whose method waits as a sleep of the host does (at most
// 60 s, while the call runs), and one that counts the calls after it.
class Sleeper : public com::DispatchObject {
 public:
  std::promise<void> sleeping;
  int afterwards = 0;
  Sleeper() : DispatchObject("Sleeper") {
    AddMethod("Sleep", 1, VT_EMPTY, {}, [this](com::DispCall&) {
      sleeping.set_value();
      vbs::WaitInCall(std::chrono::seconds(60));
      return S_OK;
    });
    AddMethod("Afterwards", 2, VT_EMPTY, {}, [this](com::DispCall&) {
      ++afterwards;
      return S_OK;
    });
  }
};

// A host's method that waits through WaitInCall is ended by the stop of
// the call it serves, an interrupt requested from another thread or the
// control's time-out, also where it waits for a Class_Terminate; the call
// stops right after it: the statements that follow do not run, and On
// Error does not trap the stop. (Not cut, the wait runs its 60 s and the
// statements after it run.) Interrupt::WaitDue, on which such waits rest:
// without a request it waits its time and answers false; a request that
// stands (and is not taken by the wait) answers true at once.
TEST_F(VbsControlTest, TheStopOfACallEndsAHostsWaitAndStopsTheCallThere) {
  auto interrupt = std::make_shared<vbs::Interrupt>();
  EXPECT_FALSE(interrupt->WaitDue(std::chrono::milliseconds(1)));
  interrupt->Request(std::chrono::hours(1));
  EXPECT_FALSE(interrupt->WaitDue(std::chrono::milliseconds(1)));
  interrupt->RequestAlways();
  EXPECT_TRUE(interrupt->WaitDue(std::chrono::hours(1)));
  EXPECT_TRUE(interrupt->WaitDue(std::chrono::hours(1)));
  interrupt->Withdraw();

  const struct {
    const char* what;
    const char* nap;
    bool interrupted;  // else the time-out
  } cases[] = {
      {"an interrupt, the wait in the call", " Sleeper.Sleep\n", true},
      {"an interrupt, the wait in a Class_Terminate", " Set o = New Napper\n Set o = Nothing\n", true},
      {"the time-out, the wait in the call", " Sleeper.Sleep\n", false},
      {"the time-out, the wait in a Class_Terminate", " Set o = New Napper\n Set o = Nothing\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptControl control;
    control.SetLanguage("VBScript");
    control.SetTimeout(c.interrupted ? -1 : 300);
    control.SetInterrupt(interrupt);
    com::Ptr<Sleeper> sleeper(new Sleeper(), false);
    control.AddObject("Sleeper", sleeper.Get());
    control.AddCode(std::string("Function Two()\n Two = 2\nEnd Function\n"
                                "Class Napper\n Private Sub Class_Terminate()\n  Sleeper.Sleep\n  Sleeper.Afterwards\n"
                                " End Sub\nEnd Class\n"
                                "Sub Nap()\n On Error Resume Next\n") +
                    c.nap + " Sleeper.Afterwards\nEnd Sub\n");
    std::future<void> sleeping = sleeper->sleeping.get_future();
    std::thread requester([&] {
      if (c.interrupted && sleeping.wait_for(std::chrono::seconds(60)) == std::future_status::ready) interrupt->Request();
    });
    EXPECT_THROW(control.Run("Nap"), vbs::ControlError);
    requester.join();
    EXPECT_EQ(control.Error().Number, c.interrupted ? vbs::kInterruptHResult : vbs::kTimeoutHResult);
    EXPECT_EQ(sleeper->afterwards, 0);
    EXPECT_EQ(vbs::toString(control.Run("Two")), "2");
  }
}

// A host object whose method requests the interrupt of the control that
// calls it: the stop falls due where the script stands.
class Stopper : public com::DispatchObject {
 public:
  explicit Stopper(std::shared_ptr<vbs::Interrupt> prmInterrupt)
      : DispatchObject("Stopper"), interrupt(std::move(prmInterrupt)) {
    AddMethod("Now", 1, VT_EMPTY, {}, [this](com::DispCall&) {
      interrupt->Request();
      return S_OK;
    });
  }
  std::shared_ptr<vbs::Interrupt> interrupt;
};

// A host object whose method runs a procedure of the control that called
// it (as the server runs a user exit within a library call a script made)
// and keeps its failure to itself.
class Nester : public com::DispatchObject {
 public:
  explicit Nester(ScriptControl& prmControl) : DispatchObject("Nester"), control(prmControl) {
    AddMethod("RunInner", 1, VT_EMPTY, {}, [this](com::DispCall&) {
      try {
        control.Run("Inner");
      } catch (const vbs::ControlError&) {
      }
      return S_OK;
    });
  }
  ScriptControl& control;
};

// The stop of a call (an interrupt, the time-out) that falls due in code
// that runs on its own, a Class_Terminate, a member of a script object that
// a host calls back or a call a host makes, stops the whole call: neither
// that code's caller, nor the host, nor On Error Resume Next keeps it, the
// statements after it do not run, and the call fails with the stop. The
// control stays usable.
TEST_F(VbsControlTest, AStopInAClassTerminateOrACallBackStopsTheWholeCall) {
  const struct {
    const char* what;
    const char* code;  // defines Sub Work
    bool interrupted;  // else the time-out
    const char* run = "Caller";  // Work under On Error Resume Next, then gReached = True
  } cases[] = {
      {"an interrupt in a Class_Terminate",
       "Class Last\n Private Sub Class_Terminate()\n  Stopper.Now\n  gAfter = True\n End Sub\nEnd Class\n"
       "Sub Work()\n Set o = New Last\n Set o = Nothing\nEnd Sub\n",
       true},
      {"the time-out in a Class_Terminate",
       "Class Last\n Private Sub Class_Terminate()\n  Do\n  Loop\n  gAfter = True\n End Sub\nEnd Class\n"
       "Sub Work()\n Set o = New Last\n Set o = Nothing\nEnd Sub\n",
       false},
      {"an interrupt in a member a host calls",
       "Class Counted\n Public Property Get Count()\n  Stopper.Now\n  gAfter = True\n End Property\nEnd Class\n"
       "Sub Work()\n x = App.Describe(New Counted)\nEnd Sub\n",
       true},
      {"the time-out in a member a host calls",
       "Class Counted\n Public Property Get Count()\n  Do\n  Loop\n  gAfter = True\n End Property\nEnd Class\n"
       "Sub Work()\n x = App.Describe(New Counted)\nEnd Sub\n",
       false},
      {"an interrupt in a call a host makes",
       "Sub Inner()\n Stopper.Now\n gAfter = True\nEnd Sub\nSub Work()\n Nester.RunInner\nEnd Sub\n", true},
      {"an interrupt in the Class_Terminate of a local as the call returns",
       "Class Last\n Private Sub Class_Terminate()\n  Stopper.Now\n  gAfter = True\n End Sub\nEnd Class\n"
       "Sub Work()\n Dim o\n Set o = New Last\nEnd Sub\n",
       true, "Work"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptControl control;
    control.SetLanguage("VBScript");
    control.SetTimeout(c.interrupted ? -1 : 300);
    auto interrupt = std::make_shared<vbs::Interrupt>();
    control.SetInterrupt(interrupt);
    com::Ptr<Stopper> stopper(new Stopper(interrupt), false);
    com::Ptr<Application> app(new Application(), false);
    control.AddObject("Stopper", stopper.Get());
    control.AddObject("App", app.Get());
    com::Ptr<Nester> nester(new Nester(control), false);
    control.AddObject("Nester", nester.Get());
    control.AddCode(std::string("Dim gReached, gAfter\nFunction Two()\n Two = 2\nEnd Function\n") + c.code +
                    "Sub Caller()\n On Error Resume Next\n Work\n gReached = True\nEnd Sub\n");
    EXPECT_THROW(control.Run(c.run), vbs::ControlError);
    EXPECT_EQ(control.Error().Number, c.interrupted ? vbs::kInterruptHResult : vbs::kTimeoutHResult);
    EXPECT_TRUE(control.Eval("IsEmpty(gReached) And IsEmpty(gAfter)").boolValue());
    EXPECT_EQ(vbs::toString(control.Run("Two")), "2");
  }
}

// Script objects end deterministically: when the last reference goes, and
// at the latest with the control.
TEST(VbsControlLifetime, ClassTerminateRunsOnReleaseAndAtControlEnd) {
  com::Ptr<LogMsg> log(new LogMsg(), false);
  {
    ScriptControl sc;
    sc.SetLanguage("VBScript");
    sc.AddObject("LogMsg", log.Get());
    sc.AddCode(
        "Class Handle\n Public Name\n Private Sub Class_Terminate()\n  LogMsg.RaiseWarning Name\n End Sub\nEnd Class\n"
        "Dim kept\nSet kept = New Handle\nkept.Name = \"kept\"\n"
        "Sub Scoped()\n Dim h\n Set h = New Handle\n h.Name = \"scoped\"\nEnd Sub\n");
    sc.Run("Scoped");
    EXPECT_EQ(log->message, "scoped");
  }
  EXPECT_EQ(log->message, "scoped,kept");
}

// A user exit as users write them: copy and reformat fields, skip by a rule,
// cache lookups in a Dictionary, log through the host.
TEST_F(VbsControlTest, TypicalUserExitRunsAgainstHostObjects) {
  com::Ptr<LogMsg> log(new LogMsg(), false);
  com::Ptr<Application> app(new Application(), false);
  sc.AddObject("LogMsg", log.Get());
  sc.AddObject("Application", app.Get());
  sc.AddCode(
      "Function FormatKey(d)\n"
      " FormatKey = Year(d) & Right(\"0\" & Month(d), 2) & Right(\"0\" & Day(d), 2)\n"
      "End Function\n");
  vbs::Module& m = sc.Modules().Add("Customer");
  AddCodeOrReport(m, 
      "Option Explicit\n"
      "Const UE_OK = 0\n"
      "Const UE_SKIP = 1\n"
      "Dim gCache, gLookups\n"
      "Set gCache = CreateObject(\"Scripting.Dictionary\")\n"
      "gLookups = 0\n"
      "\n"
      "Private Function CountryName(code)\n"
      "  If Not gCache.Exists(code) Then\n"
      "    gLookups = gLookups + 1\n"
      "    gCache(code) = UCase(code) & \"-land\"\n"
      "  End If\n"
      "  CountryName = gCache(code)\n"
      "End Function\n"
      "\n"
      "Function OnBeforeDataTransferObject(src, tgt, isNew)\n"
      "  If IsNull(src.LAST) Then\n"
      "    LogMsg.RaiseWarning \"skipped: no last name\"\n"
      "    OnBeforeDataTransferObject = UE_SKIP\n"
      "    Exit Function\n"
      "  End If\n"
      "  With tgt\n"
      "    .NAME = Trim(src.FIRST) & \" \" & src.LAST\n"
      "    .COUNTRY = CountryName(src.COUNTRY)\n"
      "    .KEY = FormatKey(src.BORN)\n"
      "  End With\n"
      "  If isNew Then Application.Print \"new: \" & tgt.NAME\n"
      "  OnBeforeDataTransferObject = UE_OK\n"
      "End Function\n"
      "Function Lookups()\n Lookups = gLookups\nEnd Function\n");

  const std::vector<std::string> names{"FIRST", "LAST", "COUNTRY", "BORN", "NAME", "KEY"};
  auto call = [&](Record* src, Record* tgt, bool isNew) {
    SAFEARRAY* psa = vbstest::ArgumentArray(
        {com::Variant(static_cast<IDispatch*>(src)), com::Variant(static_cast<IDispatch*>(tgt)), com::Variant(isNew)});
    com::Variant r = m.Run("OnBeforeDataTransferObject", psa);
    SafeArrayDestroy(psa);
    return r;
  };
  com::Ptr<Record> src(new Record(names), false), tgt(new Record(names), false);
  (*src)["FIRST"] = "  Ada ";
  (*src)["LAST"] = "Lovelace";
  (*src)["COUNTRY"] = "uk";
  (*src)["BORN"] = com::Variant::Date(vbs::dateFromParts(1815, 12, 10));
  for (int n = 0; n < 3; ++n) {
    com::Variant r = call(src.Get(), tgt.Get(), n == 0);
    EXPECT_EQ(r.vt, VT_I2);
    EXPECT_EQ(r.iVal, 0);
  }
  EXPECT_EQ((*tgt)["NAME"].ToString(), "Ada Lovelace");
  // Two arrivals of one host object are the same object to Is.
  sc.AddCode("Function Same(a, b)\n Same = (a Is b)\nEnd Function\n");
  {
    SAFEARRAY* psa =
        vbstest::ArgumentArray({com::Variant(static_cast<IDispatch*>(src.Get())), com::Variant(static_cast<IDispatch*>(src.Get()))});
    EXPECT_TRUE(sc.Run("Same", psa).ToBool());
    SafeArrayDestroy(psa);
  }
  EXPECT_EQ((*tgt)["COUNTRY"].ToString(), "UK-land");
  EXPECT_EQ((*tgt)["KEY"].ToString(), "18151210");
  EXPECT_EQ(vbs::toLong(m.Run("Lookups")), 1);  // the Dictionary cached the lookup
  ASSERT_EQ(app->printed.size(), 1u);
  EXPECT_EQ(app->printed[0], "new: Ada Lovelace");

  (*src)["LAST"] = com::Variant::Null();
  com::Variant r = call(src.Get(), tgt.Get(), false);
  EXPECT_EQ(r.iVal, 1);
  EXPECT_EQ(log->type, 1);
  EXPECT_EQ(log->message, "skipped: no last name");
}

}  // namespace

// A member access keeps the dispatch id it found, but objects of another kind pass the
// same place too: each gets its own member (whatever its id and the case of its name),
// an engine object answers as itself, and one without the member still fails with 438.
TEST_F(VbsControlTest, OneMemberAccessServesObjectsOfEveryKind) {
  com::Ptr<Record> a(new Record({"X", "Count"}), false), b(new Record({"count"}), false),
      a2(new Record({"X", "Count"}), false), none(new Record({"Other"}), false);
  (*a)["Count"] = 1;
  (*b)["count"] = 2;
  (*a2)["Count"] = 3;
  sc.AddObject("A", a.Get());
  sc.AddObject("B", b.Get());
  sc.AddObject("A2", a2.Get());
  sc.AddObject("NONE", none.Get());
  sc.AddCode(
      "Function GetCount(o)\n  GetCount = o.COUNT\nEnd Function\n"
      "Sub SetCount(o, v)\n  o.count = v\nEnd Sub\n"
      "Function Walk()\n"
      "  Dim d\n"
      "  Set d = CreateObject(\"Scripting.Dictionary\")\n"
      "  d.Add \"k\", 1 : d.Add \"l\", 2 : d.Add \"m\", 3 : d.Add \"n\", 4\n"
      "  Walk = GetCount(A) & GetCount(B) & GetCount(d) & GetCount(A2) & GetCount(A)\n"
      "  SetCount A, 7 : SetCount B, 8 : SetCount A2, 9\n"
      "End Function\n");
  EXPECT_EQ(sc.Run("Walk").s(), "12431");
  EXPECT_EQ((*a)["Count"].lVal, 7);
  EXPECT_EQ((*b)["count"].lVal, 8);
  EXPECT_EQ((*a2)["Count"].lVal, 9);
  for (const char* call : {"GetCount(NONE)", "SetCount(NONE, 1)"}) {
    EXPECT_THROW(sc.Eval(call), vbs::ControlError) << call;
    EXPECT_EQ(sc.Error().Number, 438) << call;
  }
  EXPECT_EQ(sc.Eval("GetCount(A)").i4(), 7);
}
