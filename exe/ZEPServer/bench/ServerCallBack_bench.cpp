// Cost of the user-exit callbacks per transferred object: a transfer of
// 10,000 rows over the in-memory tables with an OnAfterCopy exit that sets
// three target fields, with a couple module that defines no exit, and with
// no callback at all.
#include <benchmark/benchmark.h>

#include "CfgBuilder.h"
#include "ScriptTestObjects.h"
#include "ServerCache.h"
#include "ServerCallBackExits.h"
#include "ServerUserExit.h"
#include "ZEPAlgo.h"
#include "ZEPMatch.h"
#include "ZEPTableAdapter.h"

namespace {

constexpr int kRows = 10000;

struct Setup {
  explicit Setup(const char* prmCode) : cache(process, builder.cfg()) {
    auto& erp = builder.Type(1, "ERP");
    auto& db = builder.Type(2, "DB");
    auto& types = builder.TypeCpl(1, erp, db);
    builder.InstCpl(1, types, builder.Inst(1, erp, "Prod"), builder.Inst(2, db, "Copy"));
    auto& mapping = builder.Script(1, "Mapping", ServerCfg::SCRIPT_MAPPING, prmCode);
    auto& couple = builder.ClassCouple(1, types, "ITEM", "ITEMS", true, &mapping);
    for (const char* field : {"ID", "NAME", "CITY", "RATE"}) couple.AddMatch(field, field, ZEPMatch::Both, false);
    prod = new ztable::TableConnection(*world.adapter, "ERP.Prod");
    copy = new ztable::TableConnection(*world.adapter, "DB.Copy");
    prod->journal = copy->journal = false;
    const std::initializer_list<zeptest::TestClass::AttrDef> fields = {
        {"ID", ZEP::Integer}, {"NAME", ZEP::String}, {"CITY", ZEP::String}, {"RATE", ZEP::Float}};
    source = world.MakeClass(*prod, "ITEM", fields);
    target = world.MakeClass(*copy, "ITEMS", fields);
    source->Key("PK", {"ID"});
    target->Key("PK", {"ID"});
    for (int id = 1; id <= kRows; ++id) source->Put(zeptest::Row(id, "name", "city", 1.5));
    if (!cache.Initialize(true).IsOk()) throw std::runtime_error("no script server");
    cache.GetUserExitModuleHandle(module, source, target);
  }
  ZEPStatus Run(bool prmCallbacks) {
    ZEPAlgorithm algorithm(0, 0);
    algorithm.SetTargetMatchMode(ZEPAlgorithm::NoMatch);
    ZEPServerCallBackAlgorithm* exits = nullptr;
    if (prmCallbacks && module != -1) {
      exits = new ZEPServerCallBackAlgorithm(cache, module);
      algorithm.UE().Advise(*exits);
    }
    const ZEPStatus status = algorithm.DataTransfer(*source, *target);
    if (exits) algorithm.UE().UnAdvise(*exits);  // it goes with its last list
    return status;
  }

  cfgtest::CfgBuilder builder;
  ztable::World world;
  MVSmartPtr<ztable::TableConnection> prod, copy;
  ztable::TableClass* source;
  ztable::TableClass* target;
  scripttest::Process process;
  ZEPServerCache cache;
  long module = -1;
};

void Transfer(benchmark::State& state, const char* prmCode, bool prmCallbacks) {
  Setup s(prmCode);
  for (auto _ : state) {
    ZEPStatus status = s.Run(prmCallbacks);
    if (status.IsError()) state.SkipWithError(status.GetMsg());
  }
  state.counters["per object"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void BM_TransferWithoutScript(benchmark::State& state) { Transfer(state, "", false); }
void BM_TransferModuleWithoutExits(benchmark::State& state) { Transfer(state, "Dim unused\n", true); }
void BM_TransferSettingThreeFields(benchmark::State& state) {
  Transfer(state,
           "Function OnAfterCopy(src, tgt, isNew)\n"
           " tgt.NAME = UCase(src.NAME)\n tgt.CITY = src.CITY & \"!\"\n tgt.RATE = src.RATE * 2\n"
           " OnAfterCopy = 0\n"
           "End Function\n",
           true);
}
BENCHMARK(BM_TransferWithoutScript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransferModuleWithoutExits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransferSettingThreeFields)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
