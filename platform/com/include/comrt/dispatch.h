// comrt/dispatch.h: late-bound calls: IDispatch, DISPPARAMS, EXCEPINFO and
// the enumerator of VARIANTs behind For Each.
#pragma once

#include <cstdint>

#include "comrt/types.h"
#include "comrt/unknown.h"
#include "comrt/variant.h"

struct ITypeInfo;

inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_NEWENUM = -4;
inline constexpr DISPID DISPID_EVALUATE = -5;
inline constexpr DISPID DISPID_CONSTRUCTOR = -6;
inline constexpr DISPID DISPID_DESTRUCTOR = -7;
inline constexpr DISPID DISPID_COLLECT = -8;

inline constexpr uint16_t DISPATCH_METHOD = 0x1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 0x2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 0x4;
inline constexpr uint16_t DISPATCH_PROPERTYPUTREF = 0x8;

// Arguments of a call.  Positional arguments lie in reverse order: the last
// argument first, rgvarg[cArgs-1] is the first.  The first cNamedArgs entries
// of rgvarg are the named ones, rgdispidNamedArgs giving their DISPIDs (a
// property put passes its value as the one named DISPID_PROPERTYPUT).
struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

// What a callee reports when Invoke answers DISP_E_EXCEPTION.  The caller
// frees the three BSTRs.
struct EXCEPINFO {
  uint16_t wCode;
  uint16_t wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  uint32_t dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IEnumVARIANT = {0x00020404, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IDispatch : IUnknown {
  static constexpr IID iid = IID_IDispatch;
  virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  // Names compare case-insensitively.  rgszNames[0] is the member, the rest
  // its parameter names.  DISP_E_UNKNOWNNAME when any name is unknown
  // (its DISPID is then DISPID_UNKNOWN).
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                DISPID* rgDispId) = 0;
  virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, uint16_t wFlags,
                         DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                         UINT* puArgErr) = 0;

 protected:
  ~IDispatch() = default;
};
typedef IDispatch* LPDISPATCH;

struct IEnumVARIANT : IUnknown {
  static constexpr IID iid = IID_IEnumVARIANT;
  // Fills up to celt VARIANTs; S_FALSE when fewer than celt remained.
  virtual HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumVARIANT** ppEnum) = 0;

 protected:
  ~IEnumVARIANT() = default;
};

// Frees the BSTRs of an EXCEPINFO and zeroes it; null is allowed.
void ClearExcepInfo(EXCEPINFO* pei);
