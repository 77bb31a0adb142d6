// Connection points: cookies, firing order, unadvise, enumeration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comrt/com.h"
#include "comrt/object.h"
#include "testobjects.h"

namespace {

// A source object with one outgoing dispatch interface.
class Source final : public com::Object<IConnectionPointContainer> {
 public:
  Source() : point_(this, IID_IDispatch) {}
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override {
    return com::MakeConnectionPointEnum({&point_}, ppEnum);
  }
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    if (riid != point_.SinkIid()) return CONNECT_E_NOCONNECTION;
    point_.AddRef();
    *ppCP = &point_;
    return S_OK;
  }
  // Calls method 1 of every sink with the text.
  HRESULT Raise(const std::string& what) {
    return point_.Fire([&](IUnknown* sink) {
      com::Invoke(static_cast<IDispatch*>(sink), 1, DISPATCH_METHOD, {com::Variant(what)});
      return S_OK;
    });
  }
  com::ConnectionPoint point_;
};

// A sink recording the events it receives into a shared log.
class Sink final : public com::DispatchObject {
 public:
  Sink(std::string name, std::vector<std::string>* log) : DispatchObject("Sink") {
    AddMethod("OnEvent", 1, VT_EMPTY, {{"what", VT_BSTR}}, [this, name, log](com::DispCall& c) {
      log->push_back(name + ":" + c.args[0].bstrVal);
      if (onEvent) onEvent();
      return S_OK;
    });
  }
  std::function<void()> onEvent;
};

TEST(ComConnectionPoint, AdviseFireUnadvise) {
  com::Ptr<Source> src(new Source, false);
  com::Ptr<IConnectionPoint> cp;
  ASSERT_EQ(src->FindConnectionPoint(IID_IDispatch, cp.GetAddressOf()), S_OK);
  IID iid;
  cp->GetConnectionInterface(&iid);
  EXPECT_EQ(iid, IID_IDispatch);
  com::Ptr<IConnectionPointContainer> back;
  ASSERT_EQ(cp->GetConnectionPointContainer(back.GetAddressOf()), S_OK);
  EXPECT_EQ(back.Get(), static_cast<IConnectionPointContainer*>(src.Get()));

  std::vector<std::string> log;
  com::Ptr<Sink> a(new Sink("a", &log), false), b(new Sink("b", &log), false), c(new Sink("c", &log), false);
  uint32_t ca = 0, cb = 0, cc = 0;
  ASSERT_EQ(cp->Advise(static_cast<IDispatch*>(a.Get()), &ca), S_OK);
  ASSERT_EQ(cp->Advise(static_cast<IDispatch*>(b.Get()), &cb), S_OK);
  ASSERT_EQ(cp->Advise(static_cast<IDispatch*>(c.Get()), &cc), S_OK);
  EXPECT_EQ(ca, 1u);
  EXPECT_EQ(cb, 2u);
  EXPECT_EQ(cc, 3u);

  src->Raise("x");
  EXPECT_EQ(log, (std::vector<std::string>{"a:x", "b:x", "c:x"}));

  ASSERT_EQ(cp->Unadvise(cb), S_OK);
  EXPECT_EQ(cp->Unadvise(cb), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(cp->Unadvise(99), CONNECT_E_NOCONNECTION);
  uint32_t cd = 0;
  ASSERT_EQ(cp->Advise(static_cast<IDispatch*>(b.Get()), &cd), S_OK);
  EXPECT_EQ(cd, 4u);  // cookies are not reused
  log.clear();
  src->Raise("y");
  EXPECT_EQ(log, (std::vector<std::string>{"a:y", "c:y", "b:y"}));

  com::Ptr<IEnumConnections> e;
  ASSERT_EQ(cp->EnumConnections(e.GetAddressOf()), S_OK);
  CONNECTDATA cds[4];
  ULONG fetched = 0;
  EXPECT_EQ(e->Next(4, cds, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 3u);
  EXPECT_EQ(cds[0].dwCookie, 1u);
  EXPECT_EQ(cds[1].dwCookie, 3u);
  EXPECT_EQ(cds[2].dwCookie, 4u);
  for (ULONG i = 0; i < fetched; ++i) cds[i].pUnk->Release();
}

TEST(ComConnectionPoint, RefusalsAndReferences) {
  com::Ptr<Source> src(new Source, false);
  com::Ptr<IConnectionPoint> cp;
  EXPECT_EQ(src->FindConnectionPoint(comtest::IID_IProbe, cp.GetAddressOf()), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(src->FindConnectionPoint(IID_IDispatch, cp.GetAddressOf()), S_OK);

  auto* probe = new comtest::Probe;  // no IDispatch
  uint32_t cookie = 7;
  EXPECT_EQ(cp->Advise(static_cast<comtest::IProbe*>(probe), &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  probe->Release();

  std::vector<std::string> log;
  auto* sink = new Sink("s", &log);
  ASSERT_EQ(cp->Advise(static_cast<IDispatch*>(sink), &cookie), S_OK);
  sink->Release();  // the point holds the only reference now
  src->Raise("z");
  EXPECT_EQ(log, std::vector<std::string>{"s:z"});
  EXPECT_EQ(cp->Unadvise(cookie), S_OK);  // releases the sink

  com::Ptr<IEnumConnectionPoints> points;
  ASSERT_EQ(src->EnumConnectionPoints(points.GetAddressOf()), S_OK);
  com::Ptr<IConnectionPoint> first;
  ULONG n = 0;
  EXPECT_EQ(points->Next(1, first.GetAddressOf(), &n), S_OK);
  EXPECT_EQ(first.Get(), cp.Get());
}

TEST(ComConnectionPoint, SinkMayUnadviseWhileBeingCalled) {
  com::Ptr<Source> src(new Source, false);
  com::Ptr<IConnectionPoint> cp;
  ASSERT_EQ(src->FindConnectionPoint(IID_IDispatch, cp.GetAddressOf()), S_OK);
  std::vector<std::string> log;
  com::Ptr<Sink> a(new Sink("a", &log), false), b(new Sink("b", &log), false);
  uint32_t ca = 0, cb = 0;
  cp->Advise(static_cast<IDispatch*>(a.Get()), &ca);
  cp->Advise(static_cast<IDispatch*>(b.Get()), &cb);
  a->onEvent = [&] { cp->Unadvise(ca); };
  src->Raise("1");
  src->Raise("2");
  EXPECT_EQ(log, (std::vector<std::string>{"a:1", "b:1", "b:2"}));
}

}  // namespace
