#include "comrt/variant.h"
HRESULT VariantChangeTypeEx(VARIANTARG*, const VARIANTARG*, LCID, USHORT, VARTYPE) { return E_NOTIMPL; }
HRESULT VariantChangeType(VARIANTARG* d, const VARIANTARG* s, USHORT f, VARTYPE vt) {
  return VariantChangeTypeEx(d, s, 0, f, vt);
}
