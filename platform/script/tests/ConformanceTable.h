// ConformanceTable: the harness the script conformance tests share. A case is
// a snippet with the value, TypeName or error number its run must give; a
// table of them is run, each in a fresh Script Control, and checked.
//
//   const vbstest::Case kMath[] = {{"=1 + 1", "2", "Integer", 0}};
//   TEST(VbsConformance, Math) { vbstest::runTable("math", kMath); }
#ifndef VBS_TESTS_CONFORMANCETABLE_H
#define VBS_TESTS_CONFORMANCETABLE_H

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "vbs/Ops.h"
#include "vbs/ScriptControl.h"

namespace vbstest {

struct Case {
  const char* code;      // "=expr" is evaluated; "!script" is a whole script defining T(); anything else is the body of Function T()
  const char* value;     // expected CStr of the result ("<Null>", "<Empty>", "<Object>"); null: not checked
  const char* typeName;  // expected TypeName; null: not checked
  int error;             // expected Err.Number of the failing run; 0: must succeed
};

// What one run gave: its value, or the Err.Number it failed with and a
// description (with the line) for the failure message.
struct Outcome {
  vbs::Variant value;
  int error = 0;
  std::string description;
};

// A value as a case states it: its CStr, or a marker for what has none.
inline std::string show(const vbs::Variant& v) {
  if (v.isNull()) return "<Null>";
  if (v.isEmpty()) return "<Empty>";
  if (v.isObject()) return "<Object>";
  if (v.isArray()) return "<Array>";
  return vbs::toString(v);
}

// Runs one snippet (in the forms Case::code describes) in a fresh control
// without a timeout.
inline Outcome run(const std::string& code, bool safeSubset = false) {
  vbs::ScriptControl sc;
  sc.SetLanguage("VBScript");
  sc.SetTimeout(-1);
  if (safeSubset) sc.SetUseSafeSubset(true);
  Outcome out;
  try {
    if (!code.empty() && code[0] == '=') {
      out.value = sc.Eval(code.substr(1));
    } else if (!code.empty() && code[0] == '!') {
      sc.AddCode(code.substr(1));
      out.value = sc.Run("T");
    } else {
      sc.AddCode("Function T()\n" + code + "\nEnd Function\n");
      out.value = sc.Run("T");
    }
  } catch (const vbs::ControlError&) {
    out.error = sc.Error().Number;
    out.description = sc.Error().Description + " (line " + std::to_string(sc.Error().Line) + ")";
  }
  return out;
}

// Checks a run against its case: the error number, then, when the run had to
// succeed and did, the value and the TypeName the case states.
inline void expectCase(const Case& c, const Outcome& o) {
  EXPECT_EQ(o.error, c.error) << o.description;
  if (o.error || c.error) return;
  if (c.value) {
    EXPECT_EQ(show(o.value), c.value);
  }
  if (c.typeName) {
    EXPECT_EQ(vbs::typeName(o.value), c.typeName);
  }
}

// Runs every case of a table through runOne (code -> Outcome) and checks it.
template <std::size_t N, class RunOne>
void runTable(const char* group, const Case (&cases)[N], RunOne runOne) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(group) + ": " + c.code);
    expectCase(c, runOne(std::string(c.code)));
  }
}

template <std::size_t N>
void runTable(const char* group, const Case (&cases)[N]) {
  runTable(group, cases, [](const std::string& code) { return run(code); });
}

}  // namespace vbstest

#endif  // VBS_TESTS_CONFORMANCETABLE_H
