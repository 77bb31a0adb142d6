// Growth of many small vectors and of one large one: mvvector against
// std::vector, and copying smart pointers.
#include <benchmark/benchmark.h>

#include <vector>

#include "MVSmartPtr.h"
#include "mvcore/MVCounter.h"
#include "mvvector.h"

namespace {

template <class Vec>
void BM_SmallVectors(benchmark::State& state) {
  const int perVector = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int v = 0; v < 1000; ++v) {
      Vec vec;
      for (int i = 0; i < perVector; ++i) vec.push_back(i);
      benchmark::DoNotOptimize(vec.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000 * perVector);
}
BENCHMARK_TEMPLATE(BM_SmallVectors, mvvector<int>)->Arg(3)->Arg(12)->Arg(100);
BENCHMARK_TEMPLATE(BM_SmallVectors, std::vector<int>)->Arg(3)->Arg(12)->Arg(100);

// Note: once blocks pass 128 KiB, the blocks of one growth sequence add up
// to about glibc's dynamic trim threshold (twice the largest block freed),
// and whether the heap is given back after each round and faulted in again
// depends on the exact block sizes (chunk 10 doubling versus 1 doubling),
// not on the vector's code. Compare with
//   GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456:glibc.malloc.mmap_threshold=268435456
template <class Vec>
void BM_OneLargeVector(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Vec vec;
    for (int i = 0; i < count; ++i) vec.push_back(i);
    benchmark::DoNotOptimize(vec.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK_TEMPLATE(BM_OneLargeVector, mvvector<int>)->Arg(1 << 16)->Arg(1000000);
BENCHMARK_TEMPLATE(BM_OneLargeVector, std::vector<int>)->Arg(1 << 16)->Arg(1000000);

struct Counted {
  MVCORE_DECLARE_REFCOUNT(MVSingleThreadCounter)
  int value = 0;
};

void BM_SmartPtrCopy(benchmark::State& state) {
  MVSmartPtr<Counted> p(new Counted);
  for (auto _ : state) {
    MVSmartPtr<Counted> q(p);
    benchmark::DoNotOptimize(q.GetPtr());
  }
}
BENCHMARK(BM_SmartPtrCopy);

}  // namespace

BENCHMARK_MAIN();
