// The output queue of the main process: lines per second from one producer
// to an in-process sink, and what a producer pays per line while the sink
// is slow (it must not wait for it).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ServerOutput.h"
#include "comrt/bstr.h"
#include "comrt/connpoint.h"

namespace {

class Sink final : public IZEPServerMainEvents {
 public:
  explicit Sink(std::chrono::microseconds prmDelay) : delayMicros(prmDelay.count()) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    *ppv = (riid == IID_IUnknown || riid == IID_IZEPServerMainEvents) ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnOutput(int32_t, int32_t, BSTR) override {
    if (const long us = delayMicros.load()) std::this_thread::sleep_for(std::chrono::microseconds(us));
    return S_OK;
  }
  std::atomic<long> delayMicros;
};

class Main final : public ZEPServerOutputMain, public IConnectionPointContainer {
 public:
  explicit Main(std::chrono::microseconds prmDelay) : sink(prmDelay) {
    uint32_t cookie = 0;
    events.Advise(static_cast<IZEPServerMainEvents*>(&sink), &cookie);
  }
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = static_cast<IConnectionPointContainer*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID, IConnectionPoint**) override { return E_NOTIMPL; }
  HRESULT Fire_OnOutput(int32_t prmId, int32_t prmError, BSTR prmText) override {
    return ZEPServerOutput::gFireOnOutput(events, prmId, prmError, prmText);
  }
  ZEPLogJobAction* GetLogActionP(int) override { return nullptr; }
  ZEPLogJob* GetLogJobP(int) override { return nullptr; }
  void AddNote(ZEPLogJobAction&, const std::string&, int) override {}
  void AddNote(ZEPLogJob&, const std::string&, int) override {}
  bool WriteTransaction(ZEPLogJobAction&, const ZEPServerTransactionRow&) override { return true; }
  void SetAbortExecution(int) override {}
  void SetAbortExecution() override {}

  Sink sink;
  com::ConnectionPoint events{this, IID_IZEPServerMainEvents};
};

// Queue and deliver: every iteration queues a batch of lines and waits
// until the sink has them all.
void BM_OneProducerToAnInProcessSink(benchmark::State& state) {
  Main main(std::chrono::microseconds(0));
  ZEPServerOutput output(&main);
  output.Start();
  const com::Bstr text("Copied 1 object of ITEM to ITEMS in 0.002 seconds");
  const int batch = 10000;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) output.Output(-1, -1, 0, ZEPServerOutput::OutputOK, text.GetBSTR());
    output.FlushOutput();
  }
  state.SetItemsProcessed(state.iterations() * batch);
  output.Stop();
}
BENCHMARK(BM_OneProducerToAnInProcessSink)->Unit(benchmark::kMillisecond)->UseRealTime();

// The producer's cost per line while the sink takes 1 ms for each: Output
// only queues, so the rate stays that of the queue.
void BM_OutputWhileTheSinkIsSlow(benchmark::State& state) {
  Main main(std::chrono::microseconds(1000));
  ZEPServerOutput output(&main);
  output.Start();
  const com::Bstr text("Copied 1 object of ITEM to ITEMS in 0.002 seconds");
  for (auto _ : state) output.Output(-1, -1, 0, ZEPServerOutput::OutputOK, text.GetBSTR());
  state.SetItemsProcessed(state.iterations());
  main.sink.delayMicros = 0;  // let Stop drain quickly
  output.Stop();
}
BENCHMARK(BM_OutputWhileTheSinkIsSlow)->Iterations(200000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
