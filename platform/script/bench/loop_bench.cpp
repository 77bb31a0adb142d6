// Speed of the interpreter on loop-heavy script code and on the per-object
// calls the server makes into user exits.
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
