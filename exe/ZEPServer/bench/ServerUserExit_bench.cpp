// Cost of a user exit per object: a defined exit called with three
// arguments (two wrapped objects and the new-object flag) and its result
// classified, with the tests' stand-in wrappers and with the server's own;
// an exit that reads and writes three attributes through the server's
// wrappers; and an exit the module does not define (nothing is wrapped).
#include <benchmark/benchmark.h>

#include "CfgBuilder.h"
#include "ScriptTestObjects.h"
#include "ServerCache.h"
#include "ServerUserExit.h"
#include "ZEPCOMFactory.h"
#include "ZEPTestAdapter.h"

namespace {

struct Setup {
  Setup() : cache(process, builder.cfg()) {
    cache.SetCOMFactory(&factory);
    if (!cache.Initialize(true).IsOk()) throw std::runtime_error("no script server");
    server = cache.GetUserExitServer();
    source = world.MakeClass("SRC", {{"ID", ZEP::Integer}, {"NAME", ZEP::String}, {"RATE", ZEP::Float}});
    target = world.MakeClass("TGT", {{"ID", ZEP::Integer}, {"NAME", ZEP::String}, {"RATE", ZEP::Float}});
    sourceObject = source->Create();
    targetObject = target->Create();
    sourceObject.SetData("ID", ZEPData(42));
    sourceObject.SetData("NAME", ZEPData(std::string("Ada Lovelace")));
    sourceObject.SetData("RATE", ZEPData(1.25));
    server->AddCode(module,
                    "Function OnBeforeDataTransferObject(src, tgt, isNew)\n"
                    " If isNew Then OnBeforeDataTransferObject = 0 Else OnBeforeDataTransferObject = 2\n"
                    "End Function\n",
                    "Bench");
    server->AddCode(copyModule,
                    "Function OnBeforeCopy(src, tgt, isNew)\n"
                    " tgt.ID = src.ID + 1\n"
                    " tgt.NAME = UCase(src.NAME)\n"
                    " tgt.RATE = src.RATE * 2\n"
                    " OnBeforeCopy = 0\n"
                    "End Function\n",
                    "Copy");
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
  long copyModule = -1;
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

// The server's own wrappers (the default factory): an exit that reads
// three source attributes and writes three target attributes.
void BM_WrappedReadThreeWriteThree(benchmark::State& state) {
  Setup s;
  s.cache.SetCOMFactory(&CZEPCOMFactory::gInstance());
  for (auto _ : state) {
    ZEPStatus status = s.server->OnBeforeCopy(s.copyModule, s.sourceObject, &s.targetObject);
    benchmark::DoNotOptimize(status);
  }
  if (s.process.aborts != 0 || s.targetObject.GetData("NAME").AsString() != "ADA LOVELACE")
    state.SkipWithError("the exit failed");
}
BENCHMARK(BM_WrappedReadThreeWriteThree);

// The defined exit with three arguments, wrapped by the server's wrappers.
void BM_DefinedExitServerWrappers(benchmark::State& state) {
  Setup s;
  s.cache.SetCOMFactory(&CZEPCOMFactory::gInstance());
  for (auto _ : state) {
    ZEPStatus status = s.server->OnBeforeDataTransferObject(s.module, s.sourceObject, &s.targetObject);
    benchmark::DoNotOptimize(status);
  }
  if (s.process.aborts != 0) state.SkipWithError("the exit failed");
}
BENCHMARK(BM_DefinedExitServerWrappers);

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
