// comrt/moniker.h: monikers, the objects that name other objects by text,
// and running an object.
//
// A display name "<prefix>:<rest>" names its class through the registry:
// HKEY_CLASSES_ROOT\<prefix>\CLSID (default value: braced CLSID) gives the
// class whose class object parses the name (IParseDisplayName) into a
// moniker; IMoniker::BindToObject then makes or finds the object:
//
//   com::Ptr<IBindCtx> ctx;
//   CreateBindCtx(0, ctx.GetAddressOf());
//   ULONG eaten = 0;
//   com::Ptr<IMoniker> mk;
//   HRESULT hr = MkParseDisplayName(ctx, "java:com.example.Thing", &eaten, mk.GetAddressOf());
//   com::Ptr<IDispatch> obj;
//   if (SUCCEEDED(hr)) hr = mk->BindToObject(ctx, nullptr, IID_IDispatch, obj.GetVoidAddress());
//
// The class object is found as CoGetClassObject finds any class: from the
// class table, or through the registry once com::UseRegistryClasses() has
// been called.
#pragma once

#include <cstdint>

#include "comrt/guid.h"
#include "comrt/hresult.h"
#include "comrt/types.h"
#include "comrt/unknown.h"

inline constexpr IID IID_IBindCtx = {0x0000000E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IMoniker = {0x0000000F, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IRunnableObject = {0x00000126, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IParseDisplayName = {0x0000011A, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IMoniker;

// The context of one binding operation: it keeps the objects bound during
// it alive until ReleaseBoundObjects or its own end.
struct IBindCtx : IUnknown {
  static constexpr IID iid = IID_IBindCtx;
  virtual HRESULT RegisterObjectBound(IUnknown* punk) = 0;
  // MK_E_NOTBOUND when punk was not registered.
  virtual HRESULT RevokeObjectBound(IUnknown* punk) = 0;
  virtual HRESULT ReleaseBoundObjects() = 0;

 protected:
  ~IBindCtx() = default;
};

struct IMoniker : IUnknown {
  static constexpr IID iid = IID_IMoniker;
  // Makes or finds the object the moniker names and answers it as riidResult.
  // pmkToLeft is the moniker to the left in a composite (null here).
  virtual HRESULT BindToObject(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult, void** ppvResult) = 0;
  // The display name; task memory (CoTaskMemFree).
  virtual HRESULT GetDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* ppszDisplayName) = 0;

 protected:
  ~IMoniker() = default;
};

// Offered by the class object of a moniker prefix: parses a whole display
// name (prefix included) into a moniker; *pchEaten counts the bytes used.
struct IParseDisplayName : IUnknown {
  static constexpr IID iid = IID_IParseDisplayName;
  virtual HRESULT ParseDisplayName(IBindCtx* pbc, LPOLESTR pszDisplayName, ULONG* pchEaten, IMoniker** ppmkOut) = 0;

 protected:
  ~IParseDisplayName() = default;
};

// Offered by objects that must be started before use.
struct IRunnableObject : IUnknown {
  static constexpr IID iid = IID_IRunnableObject;
  virtual HRESULT GetRunningClass(CLSID* lpClsid) = 0;
  virtual HRESULT Run(IBindCtx* pbc) = 0;
  virtual int IsRunning() = 0;
  virtual HRESULT LockRunning(int fLock, int fLastUnlockCloses) = 0;
  virtual HRESULT SetContainedObject(int fContained) = 0;

 protected:
  ~IRunnableObject() = default;
};

// A new bind context (reserved must be 0).
HRESULT CreateBindCtx(uint32_t reserved, IBindCtx** ppbc);

// Parses a display name into a moniker.  MK_E_SYNTAX when the name has no
// ':' or its prefix names no key with a valid CLSID under
// HKEY_CLASSES_ROOT; the class's own failures (REGDB_E_CLASSNOTREG, a
// class object without IParseDisplayName: MK_E_SYNTAX) otherwise.  On
// failure *pchEaten is 0 and *ppmk null.
HRESULT MkParseDisplayName(IBindCtx* pbc, LPCOLESTR szUserName, ULONG* pchEaten, IMoniker** ppmk);

// Puts an object into its running state: IRunnableObject::Run when the
// object has it, else S_OK (an in-process object runs once it exists).
HRESULT OleRun(IUnknown* pUnknown);
