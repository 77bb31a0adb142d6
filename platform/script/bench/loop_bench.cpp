// Speed of the interpreter on loop-heavy script code and on the per-object
// calls the server makes into user exits.
#include <benchmark/benchmark.h>


#include "HostRecord.h"
#include "comrt/dispobject.h"
#include "comrt/ptr.h"
#include "comrt/safearray.h"
#include "vbs/ScriptControl.h"

namespace {

const char* kLoopScript = R"(
Function Work(n)
  Dim d, i, s, total, k
  Set d = CreateObject("Scripting.Dictionary")
  For i = 0 To 99
    d.Add "k" & i, i
  Next
  total = 0
  s = ""
  For i = 1 To n
    k = "k" & (i Mod 100)
    total = total + d(k) * 2 - i \ 3
    s = s & "x"
    If Len(s) > 100 Then s = ""
  Next
  Work = total
End Function

Function OnBeforeCopy(a, b, isNew)
  If IsNull(a) Then
    OnBeforeCopy = 1
  Else
    OnBeforeCopy = Len(Trim(a) & " " & b) Mod 3
  End If
End Function
)";

// One million iterations of string building, arithmetic and Dictionary
// lookups in a single call.
void BM_LoopHeavyScript(benchmark::State& state) {
  vbs::ScriptControl sc;
  sc.SetLanguage("VBScript");
  sc.SetTimeout(-1);
  sc.AddCode(kLoopScript);
  const std::vector<vbs::Variant> args{vbs::Variant::lng(static_cast<int32_t>(state.range(0)))};
  for (auto _ : state) benchmark::DoNotOptimize(sc.Run("Work", args));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoopHeavyScript)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Many short calls, as a user exit called once per transferred object.
void BM_ExitCallPerObject(benchmark::State& state) {
  vbs::ScriptControl sc;
  sc.SetLanguage("VBScript");
  sc.SetTimeout(-1);
  sc.AddCode(kLoopScript);
  const std::vector<vbs::Variant> args{vbs::Variant::str("  Ada "), vbs::Variant::str("Lovelace"),
                                       vbs::Variant::boolean(true)};
  for (auto _ : state) benchmark::DoNotOptimize(sc.Run("OnBeforeCopy", args));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExitCallPerObject);

// A host record with the attributes the exit reads and writes, holding a person.
vbstest::Record* NewPerson() {
  auto* r = new vbstest::Record({"FIRST", "LAST", "CITY", "NAME", "TOWN"});
  (*r)["FIRST"] = " Ada ";
  (*r)["LAST"] = "Lovelace";
  (*r)["CITY"] = "london";
  return r;
}

// A user exit copying three fields between two host objects, as the server
// calls it once per transferred object.
void BM_UserExitWithHostObjects(benchmark::State& state) {
  vbs::ScriptControl sc;
  sc.SetLanguage("VBScript");
  sc.SetTimeout(-1);
  sc.AddCode(
      "Function OnBeforeDataTransferObject(src, tgt, isNew)\n"
      "  If IsNull(src.LAST) Then\n"
      "    OnBeforeDataTransferObject = 1\n"
      "    Exit Function\n"
      "  End If\n"
      "  tgt.NAME = Trim(src.FIRST) & \" \" & src.LAST\n"
      "  tgt.TOWN = UCase(src.CITY)\n"
      "  OnBeforeDataTransferObject = 0\n"
      "End Function\n");
  com::Ptr<vbstest::Record> src(NewPerson(), false), tgt(NewPerson(), false);
  SAFEARRAY* psa = vbstest::ArgumentArray(
      {com::Variant(static_cast<IDispatch*>(src.Get())), com::Variant(static_cast<IDispatch*>(tgt.Get())), com::Variant(true)});
  for (auto _ : state) benchmark::DoNotOptimize(sc.Run("OnBeforeDataTransferObject", psa));
  SafeArrayDestroy(psa);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UserExitWithHostObjects);

// The usual walk over a text's characters, For i = 1 To Len(s) with Mid(s,
// i, 1), over texts of 10k, 20k and 40k characters: the time grows with the
// length, not with its square; the same over a text that is mostly one
// accented letter (characters of more than one byte).
const char* kWalkScript = R"(
Function Walk(n, plain)
  Dim s, i, hits
  If plain Then s = String(n - n \ 10, "a") Else s = String(n - n \ 10, ChrW(233))
  s = s & String(n \ 10, "x")
  hits = 0
  For i = 1 To Len(s)
    If Mid(s, i, 1) = "x" Then hits = hits + 1
  Next
  Walk = hits
End Function
)";

void BM_CharacterWalk(benchmark::State& state) {
  vbs::ScriptControl sc;
  sc.SetLanguage("VBScript");
  sc.SetTimeout(-1);
  sc.AddCode(kWalkScript);
  const std::vector<vbs::Variant> args{vbs::Variant::lng(static_cast<int32_t>(state.range(0))),
                                       vbs::Variant::boolean(state.range(1) != 0)};
  for (auto _ : state) benchmark::DoNotOptimize(sc.Run("Walk", args));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CharacterWalk)
    ->ArgNames({"chars", "ascii"})
    ->ArgsProduct({{10000, 20000, 40000}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
