// Objects per second of a transfer of 100k objects between in-memory tables
// (the library's own cost: lookups, copies, saves, outcomes, batches), and
// of reading 100k objects through the prefetching iterator.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "ZEPAdapter.h"
#include "ZEPAlgo.h"
#include "ZEPAsynchronousIterator.h"
#include "ZEPMatch.h"
#include "ZEPUserExit.h"
#include "support/ZEPTableAdapter.h"

namespace {

constexpr int kObjects = 100000;

class MatchAll : public ZEPMatchContainerUE {
 public:
  void OnBeforeCreateMatch(ZEPStatus& Stt, ZEPMatchBuilder& Builder) override {
    for (const char* n : {"ID", "NAME", "AMOUNT"})
      Stt.Add(Builder.Match(n, n, ZEPMatch::Matched, ZEPMatch::Both, ZEPMatch::Sync));
    // The key by its key name: what the lookups use.
    Stt.Add(Builder.Match("ID", "PK.ID", ZEPMatch::Matched, ZEPMatch::Both, ZEPMatch::Sync));
  }
};

ztable::TableClass* MakeTable(ztable::World& prmWorld, ztable::TableConnection& prmConnection,
                              const std::string& prmName) {
  ztable::TableClass* cls = prmWorld.MakeClass(
      prmConnection, prmName, {{"ID", ZEP::Integer}, {"NAME", ZEP::String}, {"AMOUNT", ZEP::Float}});
  cls->Key("PK", zeptest::Names{"ID"});
  return cls;
}

// prmUpdate: the target already holds every object (updates), else empty
// (inserts).
void Transfer(benchmark::State& state, bool prmUpdate) {
  MatchAll match;
  ZEPMatchContainer::gInstance.UE().Advise(match);
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      ztable::World world;
      world.sourceConnection->journal = false;
      world.targetConnection->journal = false;
      ztable::TableClass* source = MakeTable(world, *world.sourceConnection, "SRC" + std::to_string(run));
      ztable::TableClass* target = MakeTable(world, *world.targetConnection, "DST" + std::to_string(run));
      ++run;
      for (int i = 0; i < kObjects; ++i) {
        source->Put(zeptest::Row(i, "name " + std::to_string(i), 1.5 * i));
        if (prmUpdate) target->Put(zeptest::Row(i, "old", 0.0));
      }
      {
        ZEPAlgorithm algo(1024, 1024);
        state.ResumeTiming();
        const ZEPStatus st = algo.DataTransfer(*source, *target);
        state.PauseTiming();
        if (st.IsError() || target->Rows().size() != static_cast<size_t>(kObjects)) {
          std::ostringstream text;
          text << "transfer failed: " << st << " (" << target->Rows().size() << " rows)";
          state.SkipWithError(text.str().c_str());
          break;
        }
      }
    }
    ZEPAdapter::gGetError(true);
    state.ResumeTiming();
  }
  ZEPMatchContainer::gInstance.UE().UnAdvise(match);
  state.SetItemsProcessed(state.iterations() * kObjects);
}

void BM_TransferInsert(benchmark::State& state) { Transfer(state, false); }
void BM_TransferUpdate(benchmark::State& state) { Transfer(state, true); }
BENCHMARK(BM_TransferInsert)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TransferUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reading 100k objects directly (read size 0) or through the prefetching
// iterator with the read size given.
void BM_Iterate(benchmark::State& state) {
  ztable::World world;
  ztable::TableClass* source = MakeTable(world, *world.sourceConnection, "ITER");
  std::vector<mvvector<ZEPData>> rows;
  for (int i = 0; i < kObjects; ++i) rows.push_back(zeptest::Row(i, "n", 1.0));
  const unsigned readSize = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    auto* impl = new ztable::TableIterator(*source, rows);
    ZEPIterator it = readSize == 0 ? impl->NewIterator() : (new ZEPAsynchronousIterator(impl, readSize))->NewIterator();
    long sum = 0;
    while (it.GetNext().IsOk()) sum += it.GetObject().GetData(0u).AsInteger();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}
BENCHMARK(BM_Iterate)->Arg(0)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
