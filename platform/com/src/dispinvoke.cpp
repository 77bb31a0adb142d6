// Calling IDispatch objects from C++.
#include "comrt/dispinvoke.h"

#include <cstring>
#include <vector>

namespace com {

HRESULT GetDispId(IDispatch* disp, const char* name, DISPID* id) {
  if (!disp || !name || !id) return E_POINTER;
  LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
  return disp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, id);
}

ComError ErrorFromInvoke(HRESULT hr, EXCEPINFO* ei) {
  if (hr != DISP_E_EXCEPTION || !ei) {
    ClearExcepInfo(ei);
    return ComError(hr);
  }
  if (ei->pfnDeferredFillIn) ei->pfnDeferredFillIn(ei);
  HRESULT code = ei->scode;
  if (code == 0) code = ei->wCode ? ComError::WCodeToHRESULT(ei->wCode) : hr;
  ComError e(code, Bstr(ei->bstrDescription, true).str(), Bstr(ei->bstrSource, true).str());
  ClearExcepInfo(ei);
  return e;
}

Variant InvokeRaw(IDispatch* disp, DISPID id, uint16_t flags, DISPPARAMS* params) {
  if (!disp) throw ComError(E_POINTER);
  Variant result;
  EXCEPINFO ei = {};
  UINT argErr = 0;
  HRESULT hr = disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, params, &result, &ei, &argErr);
  if (FAILED(hr)) throw ErrorFromInvoke(hr, &ei);
  return result;
}

Variant Invoke(IDispatch* disp, DISPID id, uint16_t flags, std::initializer_list<Variant> args) {
  // The callee reads the arguments in place and never frees them, so a
  // bitwise view of the caller's Variants is enough.
  std::vector<VARIANT> reversed(args.size());
  size_t i = args.size();
  for (const Variant& a : args) std::memcpy(&reversed[--i], static_cast<const VARIANT*>(&a), sizeof(VARIANT));
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS dp = {reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && !reversed.empty()) {
    dp.rgdispidNamedArgs = &putId;
    dp.cNamedArgs = 1;
  }
  return InvokeRaw(disp, id, flags, &dp);
}

Variant Invoke(IDispatch* disp, const char* name, uint16_t flags, std::initializer_list<Variant> args) {
  if (!disp) throw ComError(E_POINTER);
  DISPID id;
  HRESULT hr = GetDispId(disp, name, &id);
  if (FAILED(hr)) throw ComError(hr, std::string("no member \"") + (name ? name : "") + "\"");
  return Invoke(disp, id, flags, args);
}

}  // namespace com
