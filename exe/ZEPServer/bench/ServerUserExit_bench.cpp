// Cost of a user exit per object: a defined exit called with three
// arguments (two wrapped objects and the new-object flag) and its result
// classified, and an exit the module does not define (nothing is wrapped).
#include <benchmark/benchmark.h>

#include "CfgBuilder.h"
#include "ScriptTestObjects.h"
#include "ServerCache.h"
#include "ServerUserExit.h"
#include "ZEPTestAdapter.h"

namespace {

struct Setup {
  Setup() : cache(process, builder.cfg()) {
    cache.SetCOMFactory(&factory);
    if (!cache.Initialize(true).IsOk()) throw std::runtime_error("no script server");
    server = cache.GetUserExitServer();
    source = world.MakeClass("SRC", {{"ID", ZEP::Integer}});
    target = world.MakeClass("TGT", {{"ID", ZEP::Integer}});
    sourceObject = source->Create();
    targetObject = target->Create();
    server->AddCode(module,
                    "Function OnBeforeDataTransferObject(src, tgt, isNew)\n"
                    " If isNew Then OnBeforeDataTransferObject = 0 Else OnBeforeDataTransferObject = 2\n"
                    "End Function\n",
                    "Bench");
  }
  zeptest::World world;
  cfgtest::CfgBuilder builder;
  scripttest::Process process;
  scripttest::Factory factory;
  ZEPServerCache cache;
  std::shared_ptr<ZEPServerUserExit> server;
  zeptest::TestClass* source;
  zeptest::TestClass* target;
  ZEPObject sourceObject, targetObject;
  long module = -1;
};

void BM_DefinedExitThreeArguments(benchmark::State& state) {
  Setup s;
  for (auto _ : state) {
    ZEPStatus status = s.server->OnBeforeDataTransferObject(s.module, s.sourceObject, &s.targetObject);
    benchmark::DoNotOptimize(status);
  }
  if (s.process.aborts != 0) state.SkipWithError("the exit failed");
}
BENCHMARK(BM_DefinedExitThreeArguments);

// The same without a wrapper factory (the scripts receive Nothing): the
// cost of the server and the engine alone, without making the six wrapper
// objects (connection, class and object of each argument).
void BM_DefinedExitWithoutWrappers(benchmark::State& state) {
  Setup s;
  s.cache.SetCOMFactory(nullptr);
  for (auto _ : state) {
    ZEPStatus status = s.server->OnBeforeDataTransferObject(s.module, s.sourceObject, &s.targetObject);
    benchmark::DoNotOptimize(status);
  }
  if (s.process.aborts != 0) state.SkipWithError("the exit failed");
}
BENCHMARK(BM_DefinedExitWithoutWrappers);

void BM_AbsentExit(benchmark::State& state) {
  Setup s;
  for (auto _ : state) {
    ZEPStatus status = s.server->OnAfterCopy(s.module, s.sourceObject, &s.targetObject);
    benchmark::DoNotOptimize(status);
  }
  if (s.factory.made != 0) state.SkipWithError("objects were wrapped for an absent exit");
}
BENCHMARK(BM_AbsentExit);

}  // namespace

BENCHMARK_MAIN();
