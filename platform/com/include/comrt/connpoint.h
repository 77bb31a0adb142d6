// comrt/connpoint.h: connection points, through which an object calls back
// the sinks its clients attach (events).
//
// com::ConnectionPoint is a ready implementation of IConnectionPoint: sinks
// Advise with cookies from 1 and are called in the order they connected.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "comrt/guid.h"
#include "comrt/unknown.h"

inline constexpr IID IID_IConnectionPointContainer = {0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IEnumConnectionPoints = {0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IConnectionPoint = {0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
inline constexpr IID IID_IEnumConnections = {0xB196B287, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

struct IConnectionPoint;
struct IConnectionPointContainer;

struct CONNECTDATA {
  IUnknown* pUnk;
  uint32_t dwCookie;
};

struct IEnumConnections : IUnknown {
  static constexpr IID iid = IID_IEnumConnections;
  // Each CONNECTDATA's pUnk comes with a reference for the caller.
  virtual HRESULT Next(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) = 0;
  virtual HRESULT Skip(ULONG cConnections) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnections** ppEnum) = 0;

 protected:
  ~IEnumConnections() = default;
};

struct IEnumConnectionPoints : IUnknown {
  static constexpr IID iid = IID_IEnumConnectionPoints;
  virtual HRESULT Next(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) = 0;
  virtual HRESULT Skip(ULONG cConnections) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnectionPoints** ppEnum) = 0;

 protected:
  ~IEnumConnectionPoints() = default;
};

struct IConnectionPoint : IUnknown {
  static constexpr IID iid = IID_IConnectionPoint;
  virtual HRESULT GetConnectionInterface(IID* pIID) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
  // CONNECT_E_CANNOTCONNECT when the sink does not support the interface.
  virtual HRESULT Advise(IUnknown* pUnkSink, uint32_t* pdwCookie) = 0;
  // CONNECT_E_NOCONNECTION for an unknown cookie.
  virtual HRESULT Unadvise(uint32_t dwCookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** ppEnum) = 0;

 protected:
  ~IConnectionPoint() = default;
};

struct IConnectionPointContainer : IUnknown {
  static constexpr IID iid = IID_IConnectionPointContainer;
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
  // CONNECT_E_NOCONNECTION when the object has no point for riid.
  virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

namespace com {

// A connection point for one outgoing interface.  The container that owns
// it passes itself (not AddRef'ed: the point lives inside it and answers
// GetConnectionPointContainer with a new reference to it).  Reference counts
// of the point are forwarded to the container.
class ConnectionPoint : public IConnectionPoint {
 public:
  ConnectionPoint(IConnectionPointContainer* container, REFIID sinkIid);
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;
  virtual ~ConnectionPoint();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetConnectionInterface(IID* pIID) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
  HRESULT Advise(IUnknown* pUnkSink, uint32_t* pdwCookie) override;
  HRESULT Unadvise(uint32_t dwCookie) override;
  HRESULT EnumConnections(IEnumConnections** ppEnum) override;

  const IID& SinkIid() const noexcept { return iid_; }
  // The connected sinks (queried for the sink interface), each with a new
  // reference the caller releases, in connection order.  Taken as a
  // snapshot so that a sink may Unadvise while it is being called.
  std::vector<IUnknown*> Sinks() const;
  // Calls fire for each connected sink in connection order; answers the
  // first failure (all sinks are still called) or S_OK.
  HRESULT Fire(const std::function<HRESULT(IUnknown* sink)>& fire) const;
  size_t ConnectionCount() const;

 private:
  struct Connection {
    uint32_t cookie;
    IUnknown* sink;  // holds a reference; already of the sink interface
  };
  IConnectionPointContainer* container_;
  IID iid_;
  mutable std::mutex mutex_;
  std::vector<Connection> connections_;
  uint32_t nextCookie_ = 1;
};

// Builds an IEnumConnectionPoints over points (each AddRef'ed), for a
// container's EnumConnectionPoints.
HRESULT MakeConnectionPointEnum(const std::vector<IConnectionPoint*>& points, IEnumConnectionPoints** ppEnum);

}  // namespace com
