// Conformance of script classes (members, properties, default members, the
// moments Class_Initialize and Class_Terminate run) and of dynamic code
// (Eval, Execute, ExecuteGlobal, GetRef): each script with the value its
// Function T answers, or the error number it fails with.
#include <gtest/gtest.h>

#include <string>

#include "vbs/Ops.h"
#include "vbs/ScriptControl.h"

namespace {

// One row of the tables in this file. Unlike vbstest::Case it carries a name for the trace and no
// TypeName, and its code is always a whole module: runTable adds it with AddCode and then runs T.
struct Case {
  // Shown by SCOPED_TRACE, so every failed check of this row names the scenario and not the long
  // script.
  const char* name;
  const char* code;   // module code defining Function T (classes and helpers beside it)
  const char* value;  // expected CStr of T's result ("<Empty>", "<Object>"); null: not checked
  int error;          // expected Err.Number of the failing run; 0: must succeed
};

// The markers are tested in order: Null, then Empty, then object, then array. Nothing counts as an
// object here, so a T that returns Nothing shows as "<Object>". Only plain values reach
// vbs::toString.
std::string show(const vbs::Variant& v) {
  if (v.isNull()) return "<Null>";
  if (v.isEmpty()) return "<Empty>";
  if (v.isObject()) return "<Object>";
  if (v.isArray()) return "<Array>";
  return vbs::toString(v);
}

// Each case gets a control of its own, so a module variable such as gLog or a class defined by one
// case never reaches the next. Compile errors thrown by AddCode and run-time errors thrown by Run
// land in the same catch, so a case's error field covers both.
void runTable(const Case* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const Case& c = cases[i];
    // All cases run inside one TEST, so the trace is what tells the failing row apart.
    SCOPED_TRACE(c.name);
    vbs::ScriptControl sc;
    sc.SetLanguage("VBScript");
    // -1 matches the shared harness, which states that its runs have no timeout.
    sc.SetTimeout(-1);
    // Read only after a run that succeeded. When AddCode or Run throws, r is never compared.
    vbs::Variant r;
    // Stays 0 when both calls return, which is exactly what a row with error 0 demands.
    int err = 0;
    try {
      sc.AddCode(c.code);
      // Module-level statements in c.code have already run during AddCode, before T. The top-level
      // Execute test below relies on that.
      r = sc.Run("T");
    } catch (const vbs::ControlError&) {
      // The number comes from the control's Error after the throw, not from the exception object.
      err = sc.Error().Number;
    }
    // The number is checked for every row, including those that expect 0. An unexpected failure
    // therefore shows up here with its description and line.
    EXPECT_EQ(err, c.error) << sc.Error().Description << " (line " << sc.Error().Line << ")";
    // The value is compared only when the run succeeded, the row expected success and it gives a
    // value. For example, "property get only refuses a put" expects 438 with a null value and
    // stops after the number check.
    if (err || c.error || !c.value) continue;
    EXPECT_EQ(show(r), c.value);
  }
}

// Counts the entries from the array's size, so the argument must be the array itself and not a
// pointer to it. RUN_TABLE(kMembers) passes 17.
#define RUN_TABLE(table) runTable(table, sizeof(table) / sizeof(table[0]))

// A class that logs its life to the module variable gLog.
#define TRACKER                                  \
  "Dim gLog\n"                                   \
  "Class Tracker\n"                              \
  " Public Name\n"                               \
  " Private Sub Class_Initialize()\n"            \
  "  gLog = gLog & \"I\"\n"                      \
  " End Sub\n"                                   \
  " Private Sub Class_Terminate()\n"             \
  "  gLog = gLog & \"T\" & Name\n"               \
  " End Sub\n"                                   \
  "End Class\n"

// In "property get/let with arguments", Let doubles into the dictionary key "1,2", so a stored 7
// reads back as 14. A cell never set reads Empty, which gives "14/True". With Arr, Fill writes 0,
// 1, 4 and 9, then Me(0) puts "z" through the default Let. Next a(1) = "one" replaces the 1, so T
// joins "z", "one", 4 and 9 into "zone49".
const Case kMembers[] = {
    {"property get/let with arguments",
     "Class Grid\n Private d\n Private Sub Class_Initialize()\n  Set d = CreateObject(\"Scripting.Dictionary\")\n End Sub\n"
     " Public Property Get Cell(r, c)\n  Cell = d(r & \",\" & c)\n End Property\n"
     " Public Property Let Cell(r, c, v)\n  d(r & \",\" & c) = v * 2\n End Property\nEnd Class\n"
     "Function T()\n Set g = New Grid\n g.Cell(1, 2) = 7\n T = g.Cell(1, 2) & \"/\" & IsEmpty(g.Cell(2, 1))\nEnd Function\n",
     "14/True", 0},
    {"property set keeps the object",
     "Class Holder\n Private o\n Public Property Set Inner(v)\n  Set o = v\n End Property\n"
     " Public Property Get Inner()\n  Set Inner = o\n End Property\nEnd Class\n"
     "Class Leaf\n Public Name\nEnd Class\n"
     "Function T()\n Set h = New Holder\n Set l = New Leaf\n l.Name = \"leaf\"\n Set h.Inner = l\n"
     " T = h.Inner.Name & (h.Inner Is l)\nEnd Function\n",
     "leafTrue", 0},
    {"property get only refuses a put",
     "Class RO\n Public Property Get V()\n  V = 1\n End Property\nEnd Class\n"
     "Function T()\n Set o = New RO\n o.V = 2\nEnd Function\n",
     nullptr, 438},
    {"exit property leaves the value assigned so far",
     "Class P\n Public Property Get V()\n  V = 5\n  Exit Property\n  V = 6\n End Property\nEnd Class\n"
     "Function T()\n Set o = New P\n T = o.V\nEnd Function\n",
     "5", 0},
    {"default function with an argument",
     "Class Lookup\n Public Default Function Item(k)\n  Item = \"<\" & k & \">\"\n End Function\nEnd Class\n"
     "Function T()\n Set o = New Lookup\n T = o(\"a\") & o.Item(\"b\")\nEnd Function\n",
     "<a><b>", 0},
    {"default property read where a value is wanted",
     "Class Num\n Public Default Property Get Value()\n  Value = 41\n End Property\nEnd Class\n"
     "Function T()\n Set o = New Num\n x = o\n T = (x + 1) & TypeName(x) & (o = 41)\nEnd Function\n",
     "42IntegerTrue", 0},
    {"default property let with an argument, and Me inside the class",
     "Class Arr\n Private d(3)\n Public Default Property Get Item(i)\n  Item = d(i)\n End Property\n"
     " Public Property Let Item(i, v)\n  d(i) = v\n End Property\n"
     " Public Sub Fill()\n  For i = 0 To 3\n   Me.Item(i) = i * i\n  Next\n  Me(0) = \"z\"\n End Sub\nEnd Class\n"
     "Function T()\n Set a = New Arr\n a.Fill\n a(1) = \"one\"\n T = a(0) & a(1) & a.Item(2) & a(3)\nEnd Function\n",
     "zone49", 0},
    {"object without default member used as a value",
     "Class Plain\n Public V\nEnd Class\nFunction T()\n Set o = New Plain\n x = o\nEnd Function\n", nullptr, 438},
    {"private members hidden outside, visible inside",
     "Class Acc\n Private secret\n Private Function Hidden()\n  Hidden = 3\n End Function\n"
     " Public Function Open()\n  secret = 4\n  Open = Hidden() + Me.Twice(secret)\n End Function\n"
     " Public Function Twice(v)\n  Twice = v * 2\n End Function\nEnd Class\n"
     "Function T()\n Set o = New Acc\n T = o.Open()\nEnd Function\n",
     "11", 0},
    {"private method called from outside",
     "Class Acc\n Private Function Hidden()\n  Hidden = 3\n End Function\nEnd Class\n"
     "Function T()\n Set o = New Acc\n T = o.Hidden()\nEnd Function\n",
     nullptr, 438},
    {"fields: arrays, Empty at start, case-insensitive names",
     "Class Rec\n Public Items(3)\n Public Note\nEnd Class\n"
     "Function T()\n Set r = new rec\n r.items(2) = \"x\"\n T = UBound(r.Items) & r.Items(2) & IsEmpty(r.NOTE) & TypeName(r)\nEnd Function\n",
     "3xTrueRec", 0},
    {"byref argument of a method",
     "Class M\n Public Sub Inc(n)\n  n = n + 1\n End Sub\nEnd Class\n"
     "Function T()\n Set o = New M\n a = 1\n o.Inc a\n T = a\nEnd Function\n",
     "2", 0},
    {"member of Nothing",
     "Class M\n Public V\nEnd Class\nFunction T()\n Dim o\n Set o = Nothing\n T = o.V\nEnd Function\n", nullptr, 424},
    {"Me is the instance; Is compares identity",
     "Class Node\n Public Function Self()\n  Set Self = Me\n End Function\nEnd Class\n"
     "Function T()\n Set a = New Node\n Set b = a\n Set c = New Node\n"
     " T = (a.Self Is a) & (b Is a) & (c Is a) & (a Is Nothing) & (Nothing Is Nothing)\nEnd Function\n",
     "TrueTrueFalseFalseTrue", 0},
    {"Is needs objects", "Function T()\n x = 1\n T = x Is Nothing\nEnd Function\n", nullptr, 424},
    {"Set of a non-object", "Function T()\n Set x = 5\nEnd Function\n", nullptr, 424},
    {"class values: VarType, IsObject, TypeName of Nothing",
     "Class K\nEnd Class\nFunction T()\n Set obj = New K\n Set n = Nothing\n"
     " T = VarType(obj) & IsObject(obj) & TypeName(n) & IsObject(n)\nEnd Function\n",
     "9TrueNothingTrue", 0},
};
// The default-property row reads o into x as 41, an Integer, so x + 1 is 42 and o = 41 compares
// through the default: "42IntegerTrue". A class without a default member used the same way fails
// with 438.
TEST(VbsClasses, Members) { RUN_TABLE(kMembers); }

// Tracker appends "I" when made and "T" plus its Name when it ends, so gLog spells out the order
// of both. When a variable gets another object, the new Tracker is initialized before the old one
// is released, giving "IIT1". For an owner, Owner's Class_Terminate runs first ("O"), and only
// then does its Child field let go of the Tracker ("Tc"), giving "IOTc".
const Case kLifetime[] = {
    {"terminate on Set Nothing", TRACKER "Function T()\n Set a = New Tracker\n Set a = Nothing\n T = gLog\nEnd Function\n",
     "IT", 0},
    {"terminate waits for the last reference",
     TRACKER "Function T()\n Set a = New Tracker\n a.Name = \"a\"\n Set b = a\n Set a = Nothing\n gLog = gLog & \"-\"\n"
             " Set b = Nothing\n T = gLog\nEnd Function\n",
     "I-Ta", 0},
    {"terminate when a variable gets another object",
     TRACKER "Function T()\n Set a = New Tracker\n a.Name = 1\n Set a = New Tracker\n a.Name = 2\n T = gLog\nEnd Function\n",
     "IIT1", 0},
    {"terminate of locals at the end of the procedure",
     TRACKER "Sub Work()\n Dim x\n Set x = New Tracker\n x.Name = \"x\"\n gLog = gLog & \"w\"\nEnd Sub\n"
             "Function T()\n Work\n gLog = gLog & \"r\"\n T = gLog\nEnd Function\n",
     "IwTxr", 0},
    {"terminate of locals when an error leaves the procedure",
     TRACKER "Sub Work()\n Set x = New Tracker\n x.Name = \"x\"\n y = 1 / 0\nEnd Sub\n"
             "Function T()\n On Error Resume Next\n Work\n T = gLog & Err.Number\nEnd Function\n",
     "ITx11", 0},
    {"With holds its object to End With",
     TRACKER "Function T()\n With New Tracker\n  .Name = \"w\"\n  gLog = gLog & \"-\"\n End With\n T = gLog\nEnd Function\n",
     "I-Tw", 0},
    {"temporary object ends after its statement",
     TRACKER "Function T()\n n = TypeName(New Tracker)\n T = gLog & n\nEnd Function\n", "ITTracker", 0},
    {"Me usable in Class_Terminate",
     "Dim gLog\nClass Named\n Public Name\n Private Sub Class_Terminate()\n  gLog = Me.Name & TypeName(Me)\n End Sub\nEnd Class\n"
     "Function T()\n Set a = New Named\n a.Name = \"n\"\n Set a = Nothing\n T = gLog\nEnd Function\n",
     "nNamed", 0},
    {"objects that hold objects end in a chain",
     TRACKER "Class Owner\n Public Child\n Private Sub Class_Terminate()\n  gLog = gLog & \"O\"\n End Sub\nEnd Class\n"
             "Function T()\n Set o = New Owner\n Set o.Child = New Tracker\n o.Child.Name = \"c\"\n Set o = Nothing\n"
             " T = gLog\nEnd Function\n",
     "IOTc", 0},
    {"error in Class_Initialize reaches the New",
     "Class Bad\n Private Sub Class_Initialize()\n  Err.Raise 5\n End Sub\nEnd Class\n"
     "Function T()\n Set b = New Bad\nEnd Function\n",
     nullptr, 5},
    {"no Class_Terminate for an object whose Class_Initialize failed",
     "Dim gLog\nClass Bad\n Private Sub Class_Initialize()\n  gLog = gLog & \"I\"\n  Err.Raise 5\n End Sub\n"
     " Private Sub Class_Terminate()\n  gLog = gLog & \"T\"\n End Sub\nEnd Class\n"
     "Function T()\n On Error Resume Next\n Set b = New Bad\n T = gLog & Err.Number\nEnd Function\n",
     "I5", 0},
    {"error in Class_Initialize is trappable",
     "Class Bad\n Private Sub Class_Initialize()\n  x = 1 / 0\n End Sub\nEnd Class\n"
     "Function T()\n On Error Resume Next\n Set b = New Bad\n T = Err.Number & TypeName(b)\nEnd Function\n",
     "11Empty", 0},
    {"error in Class_Terminate is ignored and leaves Err alone",
     "Class Bad\n Private Sub Class_Terminate()\n  x = 1 / 0\n End Sub\nEnd Class\n"
     "Function T()\n Set b = New Bad\n Set b = Nothing\n T = \"ok\" & Err.Number\nEnd Function\n",
     "ok0", 0},
    {"terminate runs with the caller's Err intact",
     TRACKER "Function T()\n On Error Resume Next\n Set a = New Tracker\n x = 1 / 0\n Set a = Nothing\n"
             " T = gLog & Err.Number\nEnd Function\n",
     "IT11", 0},
    {"Class_Terminate's own error handling leaves the caller's Err alone",
     "Class Quiet\n Private Sub Class_Terminate()\n  On Error Resume Next\n  x = 1 / 0\n End Sub\nEnd Class\n"
     "Function T()\n On Error Resume Next\n Err.Raise 9\n Set q = New Quiet\n Set q = Nothing\n T = Err.Number\nEnd Function\n",
     "9", 0},
    {"an object returned from a function lives on",
     TRACKER "Function Make()\n Set Make = New Tracker\n Make.Name = \"m\"\nEnd Function\n"
             "Function T()\n Set a = Make()\n b = gLog\n Set a = Nothing\n T = b & \"-\" & gLog\nEnd Function\n",
     "I-ITm", 0},
    {"an instance registered by Class_Initialize lives while registered",
     TRACKER "Dim gReg\nClass Reg\n Private Sub Class_Initialize()\n  Set gReg = Me\n End Sub\n"
             " Private Sub Class_Terminate()\n  gLog = gLog & \"R\"\n End Sub\nEnd Class\n"
             "Function T()\n Set r = New Reg\n Set r = Nothing\n a = gLog & TypeName(gReg)\n Set gReg = Nothing\n"
             " T = a & gLog\nEnd Function\n",
     "RegR", 0},
};
// In the returned-object row, b captures "I" before the release, so T is "I" & "-" & "ITm". In
// "RegR", Set r = Nothing leaves the instance alive through gReg, whose TypeName is read; "R"
// appears only once gReg is cleared. "IT11" shows Class_Terminate running while Err holds 11 and
// leaving it there.
TEST(VbsClasses, Lifetime) { RUN_TABLE(kLifetime); }

// In "execute: = assigns", the procedure's own Dim x takes the 5 while module x stays Empty, as
// Module_X shows: "5/True". In the locals row, loc stays 1 and Eval inside T reads the local too,
// giving "11". In the swallowing row, a is set, b fails with 11 and Execute stops there, so c
// stays Empty even under On Error Resume Next: "1" & "11" & "" = "111".
const Case kDynamic[] = {
    {"eval: = compares", "Function T()\n x = 5\n T = Eval(\"x = 5\") & Eval(\"x = 4\")\nEnd Function\n", "TrueFalse", 0},
    {"eval: value and type", "Function T()\n T = TypeName(Eval(\"1 + 2\")) & Eval(\"1 + 2\")\nEnd Function\n",
     "Integer3", 0},
    {"eval calls script functions",
     "Function Twice(n)\n Twice = n * 2\nEnd Function\nFunction T()\n T = Eval(\"Twice(4) + 1\")\nEnd Function\n", "9", 0},
    {"eval: run-time error number", "Function T()\n T = Eval(\"1 / 0\")\nEnd Function\n", nullptr, 11},
    {"eval: syntax error number is trappable",
     "Function T()\n On Error Resume Next\n x = Eval(\"1 +\")\n T = Err.Number\nEnd Function\n", "1002", 0},
    {"eval of a statement is a syntax error",
     "Function T()\n On Error Resume Next\n Eval \"Dim x\"\n T = Err.Number\nEnd Function\n", "1002", 0},
    {"execute: = assigns, in the procedure's scope",
     "Dim x\nFunction T()\n Dim x\n Execute \"x = 5\"\n T = x & \"/\" & IsEmpty(Module_X())\nEnd Function\n"
     "Function Module_X()\n Module_X = x\nEnd Function\n",
     "5/True", 0},
    {"execute: new names stay local to the procedure",
     "Sub Work()\n Execute \"Dim zz\" & vbCrLf & \"zz = 1 : yy = 2\"\n gOut = zz & yy\nEnd Sub\nDim gOut\n"
     "Function T()\n Work\n T = gOut & IsEmpty(zz) & IsEmpty(yy)\nEnd Function\n",
     "12TrueTrue", 0},
    {"execute: module variables reached from a procedure",
     "Dim g\nFunction T()\n Execute \"g = 3\"\n T = g\nEnd Function\n", "3", 0},
    {"execute: a class's fields from a method",
     "Class C\n Private n\n Public Function Run()\n  Execute \"n = 7\"\n  Run = n\n End Function\nEnd Class\n"
     "Function T()\n Set obj = New C\n T = obj.Run()\nEnd Function\n",
     "7", 0},
    {"execute: control flow inside the code",
     "Function T()\n s = 0\n Execute \"For i = 1 To 4 : s = s + i : Next\"\n T = s\nEnd Function\n", "10", 0},
    {"execute: errors carry their numbers",
     "Function T()\n On Error Resume Next\n Execute \"x = 1 / 0\"\n a = Err.Number\n Err.Clear\n"
     " Execute \"x = (1\"\n T = a & \"/\" & Err.Number\nEnd Function\n",
     "11/1006", 0},
    {"execute: error inside the code is not swallowed by its own statements",
     "Function T()\n On Error Resume Next\n Execute \"a = 1 : b = 1 / 0 : c = 3\"\n T = a & Err.Number & c\nEnd Function\n",
     "111", 0},
    {"executeglobal: variables, procedures and classes at module level",
     "Sub Setup()\n ExecuteGlobal \"Dim gv : gv = 4\" & vbLf & \"Function Sq(n)\" & vbLf & \"Sq = n * n\" & vbLf & \"End Function\"\n"
     " ExecuteGlobal \"Class K\" & vbLf & \"Public V\" & vbLf & \"End Class\"\nEnd Sub\n"
     "Function T()\n Setup\n Set obj = New K\n obj.V = Sq(gv)\n T = obj.V & TypeName(obj)\nEnd Function\n",
     "16K", 0},
    {"executeglobal does not see the caller's locals",
     "Function T()\n Dim loc\n loc = 1\n ExecuteGlobal \"loc = 2\"\n T = loc & Eval(\"loc\")\nEnd Function\n", "11", 0},
    {"execute defines procedures",
     "Function T()\n Execute \"Function Dbl(n)\" & vbLf & \"Dbl = n + n\" & vbLf & \"End Function\"\n T = Dbl(21)\nEnd Function\n",
     "42", 0},
    {"getref calls the procedure",
     "Function Twice(n)\n Twice = n * 2\nEnd Function\nFunction T()\n Set f = GetRef(\"twice\")\n"
     " T = f(21) & TypeName(f) & IsObject(f)\nEnd Function\n",
     "42ObjectTrue", 0},
    {"getref of a sub, called with Call",
     "Dim gLog\nSub Note(s)\n gLog = gLog & s\nEnd Sub\nFunction T()\n Set f = GetRef(\"Note\")\n Call f(\"a\")\n f \"b\"\n"
     " T = gLog\nEnd Function\n",
     "ab", 0},
    {"getref of an unknown name", "Function T()\n Set f = GetRef(\"NoSuch\")\nEnd Function\n", nullptr, 5},
    {"getref argument count", "Sub S(a)\nEnd Sub\nFunction T()\n Set f = GetRef(\"S\")\n f 1, 2\nEnd Function\n",
     nullptr, 450},
    {"regexp replace with a function",
     "Function Dbl(m, d, pos, src)\n Dbl = \"[\" & (d * 2) & \"@\" & pos & \"]\"\nEnd Function\n"
     "Function T()\n Set re = New RegExp\n re.Pattern = \"(\\d+)\"\n re.Global = True\n"
     " T = re.Replace(\"a1b22\", GetRef(\"Dbl\"))\nEnd Function\n",
     "a[2@1]b[44@3]", 0},
    {"code that executes itself ends with out of stack space",
     "Function T()\n s = \"Execute s\"\n Execute s\nEnd Function\n", nullptr, 28},
    {"script names shadow the dynamic built-ins",
     "Function Eval(s)\n Eval = \"mine\"\nEnd Function\nFunction T()\n T = Eval(\"1\")\nEnd Function\n", "mine", 0},
};
// Dbl is called with four arguments. From the expected text, d is the matched digits and pos their
// zero-based offset in "a1b22": "1" at 1 becomes "[2@1]" and "22" at 3 becomes "[44@3]". In the
// self-executing row, the string runs "Execute s" again on the same local s, nesting until it
// fails with 28.
TEST(VbsDynamicCode, Table) { RUN_TABLE(kDynamic); }

// Top-level code in AddCode runs at once. Execute at module level defines a as a module variable
// holding 2, and ExecuteGlobal sets b from it to 3, so T, run later, sees both as "23".
TEST(VbsDynamicCode, ExecuteFromTopLevelCodeDefinesModuleNames) {
  // No SetTimeout here: these two tests use the control's default.
  vbs::ScriptControl sc;
  sc.SetLanguage("VBScript");
  sc.AddCode("Execute \"Dim a : a = 2\"\nExecuteGlobal \"b = a + 1\"\nFunction T()\n T = a & b\nEnd Function\n");
  EXPECT_EQ(vbs::toString(sc.Run("T")), "23");
  // The control's own Eval also works at module scope and sees both names: 2 + 3 = 5.
  EXPECT_EQ(vbs::toString(sc.Eval("a + b")), "5");
}

TEST(VbsDynamicCode, ErrorInBuiltCodeIsPlacedAtTheCallingStatement) {
  vbs::ScriptControl sc;
  sc.SetLanguage("VBScript");
  sc.AddCode("Function T()\n x = 1\n Execute \"a = 1\" & vbLf & \"b = 1 / 0\"\nEnd Function\n");
  // T has no On Error, so the division error leaves Run as a ControlError carrying number 11.
  EXPECT_THROW(sc.Run("T"), vbs::ControlError);
  EXPECT_EQ(sc.Error().Number, 11);
  EXPECT_EQ(sc.Error().Line, 3);
}

}  // namespace
