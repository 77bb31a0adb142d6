// Small COM objects shared by the runtime's tests.
#pragma once

#include <atomic>

#include "comrt/com.h"
#include "comrt/object.h"

namespace comtest {

// A plain object with one custom interface, counting its live instances.
inline constexpr IID IID_IProbe = {0x6A1F0C2E, 0x1D44, 0x4F0B, {0x9E, 0x21, 0x55, 0x10, 0x3C, 0x7A, 0x02, 0x11}};

struct IProbe : IUnknown {
  static constexpr IID iid = IID_IProbe;
  virtual int Value() = 0;
  virtual HRESULT Fail(const char* description) = 0;

 protected:
  ~IProbe() = default;
};

inline std::atomic<int> gLiveProbes{0};

class Probe final : public com::Object<IProbe, ISupportErrorInfo> {
 public:
  explicit Probe(int value = 7) : value_(value) { ++gLiveProbes; }
  ~Probe() override { --gLiveProbes; }
  int Value() override { return value_; }
  HRESULT Fail(const char* description) override { return com::SetError(E_INVALIDARG, description, "Probe", IID_IProbe); }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IProbe ? S_OK : S_FALSE; }
  ULONG Refs() const { return RefCountValue(); }

 private:
  int value_;
};

}  // namespace comtest
