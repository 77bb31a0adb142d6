// A one-line text of a VARIANT's type and value, for comparing in tests.
#pragma once

#include <cstdio>
#include <string>

#include "comrt/com.h"

namespace comtest {

inline std::string Describe(const VARIANT& v) {
  char buf[128];
  switch (v.vt) {
    case VT_EMPTY: return "EMPTY";
    case VT_NULL: return "NULL";
    case VT_I1: return "I1:" + std::to_string(static_cast<signed char>(v.cVal));
    case VT_UI1: return "UI1:" + std::to_string(v.bVal);
    case VT_I2: return "I2:" + std::to_string(v.iVal);
    case VT_UI2: return "UI2:" + std::to_string(v.uiVal);
    case VT_I4: return "I4:" + std::to_string(v.lVal);
    case VT_UI4: return "UI4:" + std::to_string(v.ulVal);
    case VT_INT: return "INT:" + std::to_string(v.intVal);
    case VT_UINT: return "UINT:" + std::to_string(v.uintVal);
    case VT_I8: return "I8:" + std::to_string(v.llVal);
    case VT_UI8: return "UI8:" + std::to_string(v.ullVal);
    case VT_R4: std::snprintf(buf, sizeof buf, "R4:%.7g", v.fltVal); return buf;
    case VT_R8: std::snprintf(buf, sizeof buf, "R8:%.15g", v.dblVal); return buf;
    case VT_DATE: std::snprintf(buf, sizeof buf, "DATE:%.15g", v.date); return buf;
    case VT_CY: return "CY:" + std::to_string(v.cyVal.int64);
    case VT_BOOL: return "BOOL:" + std::to_string(v.boolVal);
    case VT_ERROR: std::snprintf(buf, sizeof buf, "ERROR:%08X", static_cast<unsigned>(v.scode)); return buf;
    case VT_BSTR: return "BSTR:" + std::string(v.bstrVal ? v.bstrVal : "", SysStringLen(v.bstrVal));
    case VT_DECIMAL: {
      VARIANT text;
      VariantInit(&text);
      if (FAILED(VariantChangeType(&text, &v, 0, VT_BSTR))) return "DEC:?";
      std::string s = "DEC:" + std::string(text.bstrVal);
      VariantClear(&text);
      return s;
    }
    default: std::snprintf(buf, sizeof buf, "vt %u", v.vt); return buf;
  }
}

}  // namespace comtest
