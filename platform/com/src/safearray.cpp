// SAFEARRAY: creation, element access, copying and destruction.
//
// The element type is kept in a small header in front of the structure so
// that SafeArrayGetVartype can answer it for every element type.
#include "comrt/safearray.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "comrt/unknown.h"

namespace {

struct Prefix {
  VARTYPE vt;
  uint16_t pad[7];  // keeps the SAFEARRAY 16-byte aligned
};

Prefix* PrefixOf(SAFEARRAY* psa) { return reinterpret_cast<Prefix*>(psa) - 1; }

ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH: return sizeof(void*);
    case VT_DECIMAL: return sizeof(DECIMAL);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

USHORT FeaturesOf(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR: return FADF_BSTR | FADF_HAVEVARTYPE;
    case VT_UNKNOWN: return FADF_UNKNOWN | FADF_HAVEVARTYPE;
    case VT_DISPATCH: return FADF_DISPATCH | FADF_HAVEVARTYPE;
    case VT_VARIANT: return FADF_VARIANT | FADF_HAVEVARTYPE;
    default: return FADF_HAVEVARTYPE;
  }
}

// The bound of dimension dim (1-based); the structure keeps them reversed.
SAFEARRAYBOUND& Bound(SAFEARRAY* psa, UINT dim) {
  SAFEARRAYBOUND* bounds = psa->rgsabound;
  return bounds[psa->cDims - dim];
}

// Number of elements, or false when it overflows what can be allocated.
bool CellCount(SAFEARRAY* psa, size_t* out) {
  size_t n = 1;
  for (UINT d = 1; d <= psa->cDims; ++d) {
    const size_t c = Bound(psa, d).cElements;
    if (c != 0 && n > std::numeric_limits<size_t>::max() / psa->cbElements / c) return false;
    n *= c;
  }
  *out = n;
  return true;
}

// Offset of the element at rgIndices (rgIndices[0] in dimension 1, which
// varies fastest), or false when an index is out of its bounds.
bool CellOffset(SAFEARRAY* psa, const LONG* rgIndices, size_t* out) {
  size_t cell = 0, stride = 1;
  for (UINT d = 1; d <= psa->cDims; ++d) {
    const SAFEARRAYBOUND& b = Bound(psa, d);
    const int64_t rel = static_cast<int64_t>(rgIndices[d - 1]) - b.lLbound;
    if (rel < 0 || static_cast<uint64_t>(rel) >= b.cElements) return false;
    cell += static_cast<size_t>(rel) * stride;
    stride *= b.cElements;
  }
  *out = cell * psa->cbElements;
  return true;
}

// Releases what the elements [first, first + count) own and zeroes them.
void ClearCells(SAFEARRAY* psa, size_t first, size_t count) {
  char* data = static_cast<char*>(psa->pvData);
  if (!data) return;
  const VARTYPE vt = PrefixOf(psa)->vt;
  for (size_t i = first; i < first + count; ++i) {
    void* cell = data + i * psa->cbElements;
    switch (vt) {
      case VT_BSTR: SysFreeString(*static_cast<BSTR*>(cell)); break;
      case VT_UNKNOWN:
      case VT_DISPATCH:
        if (IUnknown* p = *static_cast<IUnknown**>(cell)) p->Release();
        break;
      case VT_VARIANT: VariantClear(static_cast<VARIANT*>(cell)); break;
      default: break;
    }
  }
  std::memset(data + first * psa->cbElements, 0, count * psa->cbElements);
}

SAFEARRAY* Allocate(VARTYPE vt, UINT cDims) {
  const size_t size = sizeof(Prefix) + sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
  void* block = std::calloc(1, size);
  if (!block) return nullptr;
  Prefix* prefix = static_cast<Prefix*>(block);
  prefix->vt = vt;
  SAFEARRAY* psa = reinterpret_cast<SAFEARRAY*>(prefix + 1);
  psa->cDims = static_cast<USHORT>(cDims);
  psa->fFeatures = FeaturesOf(vt);
  psa->cbElements = ElementSize(vt);
  return psa;
}

void FreeDescriptor(SAFEARRAY* psa) { std::free(PrefixOf(psa)); }

// Copies one element from src into dst (both of the array's type), taking
// references and copying strings.
HRESULT CopyCell(VARTYPE vt, void* dst, const void* src, ULONG size) {
  switch (vt) {
    case VT_BSTR: {
      BSTR s = *static_cast<const BSTR*>(src);
      BSTR copy = nullptr;
      if (s && !(copy = SysAllocStringLen(s, SysStringLen(s)))) return E_OUTOFMEMORY;
      SysFreeString(*static_cast<BSTR*>(dst));
      *static_cast<BSTR*>(dst) = copy;
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      IUnknown* p = *static_cast<IUnknown* const*>(src);
      if (p) p->AddRef();
      IUnknown*& slot = *static_cast<IUnknown**>(dst);
      if (slot) slot->Release();
      slot = p;
      return S_OK;
    }
    case VT_VARIANT:
      return VariantCopy(static_cast<VARIANT*>(dst), static_cast<const VARIANT*>(src));
    default:
      std::memcpy(dst, src, size);
      return S_OK;
  }
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound) {
  if (cDims == 0 || cDims > 0xFFFF || !rgsabound || ElementSize(vt) == 0) return nullptr;
  SAFEARRAY* psa = Allocate(vt, cDims);
  if (!psa) return nullptr;
  for (UINT d = 1; d <= cDims; ++d) Bound(psa, d) = rgsabound[d - 1];
  size_t cells;
  if (!CellCount(psa, &cells)) {
    FreeDescriptor(psa);
    return nullptr;
  }
  if (cells) {
    psa->pvData = std::calloc(cells, psa->cbElements);
    if (!psa->pvData) {
      FreeDescriptor(psa);
      return nullptr;
    }
  }
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  SAFEARRAYBOUND b{cElements, lLbound};
  return SafeArrayCreate(vt, 1, &b);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  size_t cells = 0;
  CellCount(psa, &cells);
  ClearCells(psa, 0, cells);
  std::free(psa->pvData);
  FreeDescriptor(psa);
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
  if (!ppsaOut) return E_INVALIDARG;
  *ppsaOut = nullptr;
  if (!psa) return S_OK;
  const VARTYPE vt = PrefixOf(psa)->vt;
  SAFEARRAY* copy = Allocate(vt, psa->cDims);
  if (!copy) return E_OUTOFMEMORY;
  for (UINT d = 1; d <= psa->cDims; ++d) Bound(copy, d) = Bound(psa, d);
  size_t cells = 0;
  CellCount(psa, &cells);
  if (cells) {
    copy->pvData = std::calloc(cells, copy->cbElements);
    if (!copy->pvData) {
      FreeDescriptor(copy);
      return E_OUTOFMEMORY;
    }
  }
  for (size_t i = 0; i < cells; ++i) {
    HRESULT hr = CopyCell(vt, static_cast<char*>(copy->pvData) + i * copy->cbElements,
                          static_cast<char*>(psa->pvData) + i * psa->cbElements, psa->cbElements);
    if (FAILED(hr)) {
      SafeArrayDestroy(copy);
      return hr;
    }
  }
  *ppsaOut = copy;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }
UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
  if (!psa || !pvt) return E_INVALIDARG;
  *pvt = PrefixOf(psa)->vt;
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (!psa || !plLbound) return E_INVALIDARG;
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *plLbound = Bound(psa, nDim).lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (!psa || !plUbound) return E_INVALIDARG;
  if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = Bound(psa, nDim);
  *plUbound = static_cast<LONG>(static_cast<int64_t>(b.lLbound) + static_cast<int64_t>(b.cElements) - 1);
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv) {
  if (!psa || !rgIndices || !pv) return E_INVALIDARG;
  size_t offset;
  if (!CellOffset(psa, rgIndices, &offset)) return DISP_E_BADINDEX;
  const VARTYPE vt = PrefixOf(psa)->vt;
  const void* cell = static_cast<char*>(psa->pvData) + offset;
  // The destination is uninitialised memory: start it empty.
  switch (vt) {
    case VT_BSTR: *static_cast<BSTR*>(pv) = nullptr; break;
    case VT_UNKNOWN: case VT_DISPATCH: *static_cast<IUnknown**>(pv) = nullptr; break;
    case VT_VARIANT: VariantInit(static_cast<VARIANT*>(pv)); break;
    default: break;
  }
  return CopyCell(vt, pv, cell, psa->cbElements);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv) {
  if (!psa || !rgIndices) return E_INVALIDARG;
  size_t offset;
  if (!CellOffset(psa, rgIndices, &offset)) return DISP_E_BADINDEX;
  const VARTYPE vt = PrefixOf(psa)->vt;
  void* cell = static_cast<char*>(psa->pvData) + offset;
  switch (vt) {
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
      // These pass the BSTR or interface pointer itself.
      return CopyCell(vt, cell, &pv, psa->cbElements);
    default:
      if (!pv) return E_INVALIDARG;
      return CopyCell(vt, cell, pv, psa->cbElements);
  }
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks >= 0xFFFF) return E_UNEXPECTED;
  ++psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (!psa || !ppvData) return E_INVALIDARG;
  HRESULT hr = SafeArrayLock(psa);
  *ppvData = SUCCEEDED(hr) ? psa->pvData : nullptr;
  return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices, void** ppvData) {
  if (!psa || !rgIndices || !ppvData) return E_INVALIDARG;
  size_t offset;
  if (!CellOffset(psa, rgIndices, &offset)) return DISP_E_BADINDEX;
  *ppvData = static_cast<char*>(psa->pvData) + offset;
  return S_OK;
}

HRESULT SafeArrayRedim(SAFEARRAY* psa, const SAFEARRAYBOUND* psaboundNew) {
  if (!psa || !psaboundNew) return E_INVALIDARG;
  if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
  size_t oldCells = 0;
  CellCount(psa, &oldCells);
  SAFEARRAYBOUND& last = Bound(psa, psa->cDims);
  const SAFEARRAYBOUND saved = last;
  last = *psaboundNew;
  size_t newCells;
  if (!CellCount(psa, &newCells)) {
    last = saved;
    return E_OUTOFMEMORY;
  }
  // The last dimension varies slowest: its elements lie at the end, so
  // shrinking drops the tail and growing appends zeroed elements.
  if (newCells < oldCells) ClearCells(psa, newCells, oldCells - newCells);
  if (newCells != oldCells) {
    void* data = newCells ? std::realloc(psa->pvData, newCells * psa->cbElements) : nullptr;
    if (newCells && !data) {
      last = saved;
      return E_OUTOFMEMORY;
    }
    if (!newCells) std::free(psa->pvData);
    psa->pvData = data;
    if (newCells > oldCells)
      std::memset(static_cast<char*>(data) + oldCells * psa->cbElements, 0,
                  (newCells - oldCells) * psa->cbElements);
  }
  return S_OK;
}
