// Planning an optimised profile of 2,000 data transfers over 40 instances,
// with its split into lists and their close steps.
#include <benchmark/benchmark.h>

#include "CfgBuilder.h"
#include "ServerPlanning.h"
#include "mvcore/MVThread.h"

namespace {

class Nothing : public MVFunction {
 public:
  void Run() override {}
};

// 40 instances, each of a type of its own, coupled in a ring; 2,000
// transfers spread over the 40 couples, so that every instance is written.
void BM_PlanAnOptimisedProfile(benchmark::State& state) {
  cfgtest::CfgBuilder b;
  constexpr int kInstances = 40;
  constexpr int kActions = 2000;
  std::vector<ServerCfg::CompType*> types;
  std::vector<ServerCfg::CompInst*> instances;
  for (int i = 0; i < kInstances; ++i) {
    types.push_back(&b.Type(i + 1, "T" + std::to_string(i)));
    instances.push_back(&b.Inst(i + 1, *types.back(), "I" + std::to_string(i)));
  }
  auto& profile = b.Profile(1, "Big", true);
  std::vector<ServerCfg::ClassCpl*> classCouples;
  for (int i = 0; i < kInstances; ++i) {
    const int j = (i + 1) % kInstances;
    auto& typeCpl = b.TypeCpl(i + 1, *types[i], *types[j]);
    b.Attach(profile, b.InstCpl(i + 1, typeCpl, *instances[i], *instances[j]));
    classCouples.push_back(&b.ClassCouple(i + 1, typeCpl, "A", "B"));
  }
  for (int a = 0; a < kActions; ++a) b.Transfer(profile, *classCouples[a % kInstances]);

  for (auto _ : state) {
    ZEPServerPlanner planner(b.cfg());
    ZEPServerPlanner::ExecutionActionList list;
    for (const ServerCfg::ActionSP& action : profile.GetActionSPVectorK()) planner.AddAction(profile, *action, list);
    MVThreadServer threads;
    const auto lists = ZEPServerPlanner::OptimizeActions(
        list, threads, [](const ZEPServerPlanner::ExecutionActionListSP&) {
          return MVReferenceCount<MVFunction>(new Nothing);
        });
    benchmark::DoNotOptimize(lists.size());
  }
}
BENCHMARK(BM_PlanAnOptimisedProfile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
