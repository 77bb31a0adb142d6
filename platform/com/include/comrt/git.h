// comrt/git.h: the Global Interface Table, which lets a thread hand an
// interface pointer to another by a cookie.
//
// Reach it with CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr,
// CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable, ...); there is one table
// per process.  The table holds a reference on each registered object until
// its cookie is revoked.
#pragma once

#include <cstdint>

#include "comrt/guid.h"
#include "comrt/unknown.h"

inline constexpr IID IID_IGlobalInterfaceTable = {0x00000146, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr CLSID CLSID_StdGlobalInterfaceTable = {0x00000323, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IGlobalInterfaceTable : IUnknown {
  static constexpr IID iid = IID_IGlobalInterfaceTable;
  // E_NOINTERFACE when pUnk does not support riid.
  virtual HRESULT RegisterInterfaceInGlobal(IUnknown* pUnk, REFIID riid, uint32_t* pdwCookie) = 0;
  // E_INVALIDARG for an unknown cookie.
  virtual HRESULT RevokeInterfaceFromGlobal(uint32_t dwCookie) = 0;
  // A new reference, usable on the calling thread.
  virtual HRESULT GetInterfaceFromGlobal(uint32_t dwCookie, REFIID riid, void** ppv) = 0;

 protected:
  ~IGlobalInterfaceTable() = default;
};
