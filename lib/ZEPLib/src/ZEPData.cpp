// ZEPData, ZEPInternalData, ZEPDatatype: construction, conversion,
// comparison and printing of values.
#include "ZEPData.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "ZEPAdapter.h"
#include "ZEPClass.h"
#include "ZEPExceptionHandler.h"
#include "ZEPObject.h"
#include "ZEPPtrHandler.h"
#include "ZEPStatus.h"
#include "ZEPVector.h"
#include "mvcore/MVDebug.h"
#include "mvcore/MVException.h"

// ---- ZEPDatatype ----------------------------------------------------------

const char* ZEPDatatype::GetName() const {
  static const char* const names[] = {"Undefined", "Boolean",  "Integer",   "Float",     "DateTime",
                                      "Duration",  "String",   "ValueList", "ZEPVector", "ZEPObject",
                                      "UserType",  "Other",    "Null"};
  unsigned n = static_cast<unsigned>(type);
  return n < sizeof names / sizeof names[0] ? names[n] : "?????";
}

// ---- ZEPInternalData ------------------------------------------------------

void ZEPInternalData::Release(ZEP::DataType prmType) {
  if (Allocated(prmType) && data.Pointer.DataPtr.HandlerP != nullptr)
    data.Pointer.DataPtr.HandlerP->Release();
}

// The new reference is taken before the old one goes, so that assigning a
// payload that the old holder keeps alive stays sound.
void ZEPInternalData::Assign(ZEP::DataType prmOldType, ZEP::DataType prmNewType,
                             const ZEPInternalData& prmOther) {
  ZEPInternalData copy;
  copy.data = prmOther.data;
  if (copy.Allocated(prmNewType) && copy.data.Pointer.DataPtr.HandlerP != nullptr)
    copy.data.Pointer.DataPtr.HandlerP->AddRef();
  Release(prmOldType);
  data = copy.data;
}

void ZEPInternalData::Assign(ZEP::DataType prmOldType, long prmValue) {
  Release(prmOldType);
  data.Pointer = PointerWords{{nullptr}, {0}};
  data.Integer = prmValue;
}

void ZEPInternalData::Assign(ZEP::DataType prmOldType, double prmValue) {
  Release(prmOldType);
  data.Pointer = PointerWords{{nullptr}, {0}};
  data.Float = prmValue;
}

void ZEPInternalData::Assign(ZEP::DataType prmOldType, bool prmValue) {
  Release(prmOldType);
  data.Pointer = PointerWords{{nullptr}, {0}};
  data.Boolean = prmValue ? 1 : 0;
}

void ZEPInternalData::Assign(ZEP::DataType prmOldType, void* prmPtr, ZEP::AllocType prmAlloc,
                             ZEP::DataType prmNewType, const char* prmUserType) {
  Release(prmOldType);
  if (IsPointerKind(prmNewType) && prmPtr != nullptr &&
      (prmAlloc == ZEP::Duplicate || prmAlloc == ZEP::TakeOwnership)) {
    data.Pointer.DataPtr.HandlerP = static_cast<ZEPPtrHandler*>(prmPtr);
    data.Pointer.DataType.AllocType = prmAlloc;
    data.Pointer.DataPtr.HandlerP->AddRef();
  } else {
    data.Pointer.DataPtr.ReferenceP = prmPtr;
    data.Pointer.DataType.UserType =
        prmUserType != nullptr ? prmUserType : ZEPDatatype(prmNewType).GetName();
  }
}

void* ZEPInternalData::DataPointer(ZEP::DataType prmType) const {
  if (Allocated(prmType)) return PointerHandler()->vGetPointer();
  return data.Pointer.DataPtr.ReferenceP;
}

const void* ZEPInternalData::AsPointer(ZEP::DataType prmType) const {
  switch (prmType) {
    case ZEP::Boolean:
    case ZEP::Integer:
    case ZEP::Float:
    case ZEP::DateTime:
    case ZEP::Duration:
    case ZEP::ValueList:
      return &data;
    case ZEP::String:
    case ZEP::Vector:
    case ZEP::Object:
    case ZEP::UserType:
      return DataPointer(prmType);
    default:
      return nullptr;
  }
}

void ZEPInternalData::DumpPointer(std::ostream& prmStream, ZEP::DataType prmType) const {
  if (Allocated(prmType))
    PointerHandler()->vDump(prmStream);
  else
    prmStream << std::hex << data.Pointer.DataPtr.ReferenceP;
}

const char* ZEPInternalData::GetTypeName(ZEP::DataType prmType) const {
  if (IsPointerKind(prmType)) {
    if (!Allocated(prmType)) return data.Pointer.DataType.UserType;
    const char* userType = PointerHandler()->vGetUserType();
    if (userType != nullptr) return userType;
  }
  return ZEPDatatype(prmType).GetName();
}

// ---- construction ---------------------------------------------------------

ZEPData::ZEPData(bool prmValue) : type(ZEP::Boolean) { data.Assign(ZEP::Undefined, prmValue); }

ZEPData::ZEPData(int prmValue) : type(ZEP::Integer) {
  data.Assign(ZEP::Undefined, static_cast<long>(prmValue));
}

ZEPData::ZEPData(double prmValue) : type(ZEP::Float) { data.Assign(ZEP::Undefined, prmValue); }

ZEPData::ZEPData(const MVDateTime& prmValue) : type(ZEP::DateTime) {
  data.Assign(ZEP::Undefined, static_cast<long>(prmValue.GetSeconds()));
}

// The payload starts cleared and holds nothing to release: the scalar is
// written into it (every number and date a row brings is made here).
ZEPData::ZEPData(long prmValue, ZEP::DataType prmType) : type(prmType) {
  switch (prmType) {
    case ZEP::Boolean:
      data.data.Boolean = prmValue != 0;
      break;
    case ZEP::Integer:
    case ZEP::DateTime:
    case ZEP::Duration:
    case ZEP::ValueList:
      data.data.Integer = prmValue;
      break;
    case ZEP::Float:
      data.data.Float = static_cast<double>(prmValue);
      break;
    case ZEP::Null:
      break;
    default:
      type = ZEP::Undefined;
      break;
  }
}

ZEPData::ZEPData(const char* prmValue, ZEP::AllocType prmAlloc) : type(ZEP::String) {
  if (prmValue == nullptr) {
    data.Assign(ZEP::Undefined, const_cast<char*>(""), ZEP::Reference, ZEP::String, nullptr);
    return;
  }
  unsigned n = static_cast<unsigned>(std::strlen(prmValue)) + 1;
  data.Assign(ZEP::Undefined, GetPtrHandler<char>(prmValue, n, prmAlloc, nullptr), prmAlloc,
              ZEP::String, nullptr);
}

ZEPData::ZEPData(const char* prmValue, unsigned prmSize, ZEP::AllocType prmAlloc)
    : type(ZEP::String) {
  if (prmValue == nullptr || prmSize == 0) {
    data.Assign(ZEP::Undefined, const_cast<char*>(""), ZEP::Reference, ZEP::String, nullptr);
  } else {
    data.Assign(ZEP::Undefined, GetPtrHandler<char>(prmValue, prmSize + 1, ZEP::Duplicate, nullptr),
                ZEP::Duplicate, ZEP::String, nullptr);
  }
  // The characters are copied either way; an adopted buffer is not needed.
  if (prmAlloc == ZEP::TakeOwnership) delete[] prmValue;
}

// A string's buffer belongs to the string and cannot be adopted: a holder
// that freed it would free it a second time. TakeOwnership copies instead.
ZEPData::ZEPData(const std::string& prmValue, ZEP::AllocType prmAlloc) : type(ZEP::String) {
  if (prmAlloc == ZEP::TakeOwnership) prmAlloc = ZEP::Duplicate;
  unsigned n = static_cast<unsigned>(prmValue.size()) + 1;
  data.Assign(ZEP::Undefined, GetPtrHandler<char>(prmValue.c_str(), n, prmAlloc, nullptr), prmAlloc,
              ZEP::String, nullptr);
}

// A null vector or object is a null value whatever prmAlloc says: there is
// nothing to copy or adopt.
ZEPData::ZEPData(const ZEPVector* prmValue, ZEP::AllocType prmAlloc) : type(ZEP::Vector) {
  if (prmValue == nullptr) prmAlloc = ZEP::Reference;
  data.Assign(ZEP::Undefined, GetPtrHandler<ZEPVector>(prmValue, 1, prmAlloc, nullptr), prmAlloc,
              ZEP::Vector, nullptr);
}

ZEPData::ZEPData(const ZEPObject* prmValue, ZEP::AllocType prmAlloc) : type(ZEP::Object) {
  if (prmValue == nullptr) prmAlloc = ZEP::Reference;
  data.Assign(ZEP::Undefined, GetPtrHandler<ZEPObject>(prmValue, 1, prmAlloc, nullptr), prmAlloc,
              ZEP::Object, nullptr);
}

ZEPData::ZEPData(const ZEPInternalData& Value, ZEP::DataType Type) : type(Type) {
  data.Assign(ZEP::Undefined, Type, Value);
}

ZEPData::ZEPData(void* prmValue, ZEP::AllocType prmAlloc, const char* prmUserType)
    : type(ZEP::UserType) {
  data.Assign(ZEP::Undefined, prmValue, prmAlloc, ZEP::UserType,
              prmAlloc == ZEP::Reference && prmUserType == nullptr ? "UserType" : prmUserType);
}

void ZEPData::AddHolderRef() {
  if (data.PointerHandler() != nullptr) data.PointerHandler()->AddRef();
}

void ZEPData::AssignShared(const ZEPData& prmOther) {
  data.Assign(type, prmOther.type, prmOther.data);
  type = prmOther.type;
}

// ---- conversions ----------------------------------------------------------

namespace {

// Truncates toward zero; out-of-range values clamp and NaN gives 0, where a
// plain cast would be undefined.
long FloatToLong(double prmValue) {
  if (std::isnan(prmValue)) return 0;
  if (prmValue >= 9223372036854775808.0) return LONG_MAX;
  if (prmValue < -9223372036854775808.0) return LONG_MIN;
  return static_cast<long>(prmValue);
}

// The ring of texts handed out by AsCharP: 25 strings of which the first 20
// are used in turn, one ring per thread.
struct TextRing {
  std::string Buffer[25];
  unsigned n = 0;
};

const char* KeepText(const char* prmText) {
  static thread_local TextRing ring;
  if (ring.n >= 20) ring.n = 0;
  ring.Buffer[ring.n] = prmText;
  return ring.Buffer[ring.n++].c_str();
}

const char* KeepText(const std::string& prmText) { return KeepText(prmText.c_str()); }

}  // namespace

// A value of the type asked for converts to itself: a copy does it (every
// attribute a transfer writes comes this way). A text shares its holder,
// whose characters end at the first NUL as a new copy's would; only a
// borrowed text is copied, so that the new value owns its characters.
// Asked for every value written to an attribute: inline in this file.
[[gnu::always_inline]] inline bool ZEPData::ConvertsToItself(ZEP::DataType prmType) const {
  if (prmType != type) return false;
  switch (type) {
    case ZEP::Integer:
    case ZEP::Float:
    case ZEP::DateTime:
    case ZEP::Duration:
    case ZEP::ValueList:
      return true;
    case ZEP::String:
      return data.Allocated(type) && data.PointerHandler() != nullptr;
    default:
      return false;
  }
}

ZEPData ZEPData::As(ZEP::DataType prmType) const {
  MV_TRACE_METHOD(ZEPData);
  if (ConvertsToItself(prmType)) return *this;
  switch (prmType) {
    case ZEP::Boolean: return ZEPData(AsInteger(0) != 0);
    case ZEP::Integer: return ZEPData(AsInteger(-1), ZEP::Integer);
    case ZEP::Float: return ZEPData(AsFloat(-1.0));
    case ZEP::DateTime: return ZEPData(AsDateTime(MVDateTime::minimum));
    case ZEP::Duration: return ZEPData(AsInteger(0), ZEP::Duration);
    // Copied out of the ring, so that the value outlives the ring slot.
    case ZEP::String: return ZEPData(AsCharP(""), ZEP::Duplicate);
    case ZEP::ValueList: return ZEPData(AsInteger(-1), ZEP::ValueList);
    case ZEP::Vector: return ZEPData(&AsVector(), ZEP::Duplicate);
    case ZEP::Object: return ZEPData(&AsObject(), ZEP::Duplicate);
    case ZEP::Null: return ZEPData(0L, ZEP::Null);
    default: return ZEPData();
  }
}

ZEPData ZEPData::AsValueOf(ZEP::DataType prmType) const {
  if (ConvertsToItself(prmType)) return *this;
  if (prmType != ZEP::String || type != ZEP::Float) return As(prmType);
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer - 1, data.data.Float);
  *(r.ec == std::errc() ? r.ptr : buffer) = '\0';
  return ZEPData(static_cast<const char*>(buffer), ZEP::Duplicate);
}

void ZEPData::AssignValueOf(const ZEPData& prmValue, ZEP::DataType prmType) {
  if (prmValue.ConvertsToItself(prmType))
    *this = prmValue;
  else
    *this = prmValue.AsValueOf(prmType);
}

namespace {

bool IsBlank(char prmChar) { return prmChar == ' ' || prmChar == '\t' || prmChar == '\r' || prmChar == '\n'; }

// prmText wholly a finite number, blanks around it allowed.
bool WholeFloat(const char* prmText, double& prmValue) {
  char* end = nullptr;
  const double value = std::strtod(prmText, &end);
  if (end == prmText) return false;
  while (IsBlank(*end)) ++end;
  if (*end != '\0' || !std::isfinite(value)) return false;
  prmValue = value;
  return true;
}

// prmText wholly a decimal integer within the range of long, or a number
// written otherwise whose value is whole ("12.0", "1e3").
bool WholeInteger(const char* prmText, long& prmValue) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(prmText, &end, 10);
  const bool outOfRange = errno == ERANGE;
  if (end != prmText) {
    while (IsBlank(*end)) ++end;
    if (*end == '\0') {
      if (outOfRange) return false;
      prmValue = value;
      return true;
    }
  }
  double number = 0;
  if (!WholeFloat(prmText, number) || number != std::trunc(number) || number < -9223372036854775808.0 ||
      number >= 9223372036854775808.0)
    return false;
  prmValue = static_cast<long>(number);
  return true;
}

}  // namespace

// Writes into an attribute go this way: a value that cannot be converted is
// refused instead of becoming the fallback of As (0, -1 or a Fatal in the
// error slot), so that the writer can say which value it was.
bool ZEPData::AssignConvertedValueOf(const ZEPData& prmValue, ZEP::DataType prmType) {
  if (prmValue.ConvertsToItself(prmType)) {
    *this = prmValue;
    return true;
  }
  const bool integral = prmType == ZEP::Integer || prmType == ZEP::Duration || prmType == ZEP::ValueList ||
                        prmType == ZEP::Boolean;
  if (prmValue.type == ZEP::String) {
    const char* text = prmValue.AsCharP("");
    if (integral) {
      long value = 0;
      if (!WholeInteger(text, value)) return false;
      *this = prmType == ZEP::Boolean ? ZEPData(value != 0) : ZEPData(value, prmType);
      return true;
    }
    if (prmType == ZEP::Float) {
      double value = 0;
      if (!WholeFloat(text, value)) return false;
      *this = ZEPData(value);
      return true;
    }
    if (prmType == ZEP::DateTime) {
      try {
        *this = ZEPData(MVDateTime(std::string(text), MVDateTime::defaultStringFormat));
      } catch (const MVException&) {
        return false;
      }
      return true;
    }
  } else if (prmValue.type == ZEP::Float && (integral || prmType == ZEP::DateTime)) {
    const double value = prmValue.data.data.Float;
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return false;  // NaN too
  }
  *this = prmValue.AsValueOf(prmType);
  return true;
}

long ZEPData::AsInteger(long prmDefault) const {
  switch (type) {
    case ZEP::Boolean: return data.data.Boolean != 0 ? 1 : 0;
    case ZEP::Integer:
    case ZEP::DateTime:
    case ZEP::Duration:
    case ZEP::ValueList: return data.data.Integer;
    case ZEP::Float: return FloatToLong(data.data.Float);
    // Leading blanks, a sign and digits; out-of-range text clamps.
    case ZEP::String: return std::strtol(AsCharP(""), nullptr, 10);
    case ZEP::Null: return prmDefault;
    default: return 0;
  }
}

double ZEPData::AsFloat(double prmDefault) const {
  switch (type) {
    case ZEP::Boolean: return data.data.Boolean != 0 ? 1.0 : 0.0;
    case ZEP::Integer:
    case ZEP::DateTime:
    case ZEP::Duration:
    case ZEP::ValueList: return static_cast<double>(data.data.Integer);
    case ZEP::Float: return data.data.Float;
    case ZEP::String: return std::strtod(AsCharP(""), nullptr);
    case ZEP::Null: return prmDefault;
    default: return 0.0;
  }
}

MVDateTime ZEPData::AsDateTime(MVDateTime prmDefault) const {
  switch (type) {
    case ZEP::Integer:
    case ZEP::DateTime:
    case ZEP::Duration:
    case ZEP::ValueList: return MVDateTime(data.data.Integer);
    case ZEP::Float: return MVDateTime(FloatToLong(data.data.Float));
    case ZEP::String:
      try {
        return MVDateTime(std::string(AsCharP("")), MVDateTime::defaultStringFormat);
      } catch (const MVException& e) {
        // A conversion reports nothing itself: the failure waits in the
        // error slot for the caller.
        ZEPStatus status;
        ZEPExceptionHandler(__FILE__, __LINE__, ZEP::ExceptionMV, &e, status);
        ZEPAdapter::gAddError(status);
        return prmDefault;
      }
    default: return prmDefault;
  }
}

const char* ZEPData::AsCharP(const char* prmDefault) const {
  char buffer[1024];
  switch (type) {
    case ZEP::Undefined: return "Undefined";
    case ZEP::Boolean: return KeepText(data.data.Boolean != 0 ? "1" : "0");
    case ZEP::Integer:
    case ZEP::Duration:
    case ZEP::ValueList: {
      // to_chars: the same digits as "%ld" without the formatter.
      const auto r = std::to_chars(buffer, buffer + sizeof buffer - 1, data.data.Integer);
      *r.ptr = '\0';
      return KeepText(buffer);
    }
    case ZEP::Float:
      std::snprintf(buffer, sizeof buffer, "%lf", data.data.Float);
      return KeepText(buffer);
    case ZEP::DateTime:
      if (data.data.Date == 0) return KeepText("");
      return KeepText(MVDateTime(data.data.Date).AsString(MVDateTime::defaultStringFormat));
    case ZEP::String: {
      const char* text = static_cast<const char*>(data.DataPointer(type));
      return text != nullptr ? text : "";
    }
    case ZEP::Vector: {
      const ZEPVector& vector = AsVector();
      if (!vector.IsValid()) return KeepText("Invalid ZEPVector");
      if (vector.empty()) return KeepText("ZEPVector[0]");
      const ZEPClass* cls = vector[0].GetClassP();
      std::snprintf(buffer, sizeof buffer, "%s[%d]", cls != nullptr ? cls->GetName().c_str() : "",
                    static_cast<int>(vector.size()));
      return KeepText(buffer);
    }
    case ZEP::Object: {
      const ZEPObject& object = AsObject();
      if (!object.IsValid()) return KeepText("Invalid ZEPObject");
      const ZEPClass* cls = object.GetClassP();
      const char* name = cls != nullptr ? cls->GetName().c_str() : "";
      if (cls != nullptr && cls->GetNbKey() > 0)
        std::snprintf(buffer, sizeof buffer, "%s(%s)", name, object.GetUniqueKey(0, "-").c_str());
      else
        std::snprintf(buffer, sizeof buffer, "%s", name);
      return KeepText(buffer);
    }
    case ZEP::UserType: return KeepText("Unable to convert UserType");
    case ZEP::Other: return "Unhandled type";
    case ZEP::Null: return KeepText(prmDefault != nullptr ? prmDefault : "");
    default: return "";
  }
}

void ZEPData::AppendText(std::string& prmText, const char* prmDefault) const {
  switch (type) {
    case ZEP::Integer:
    case ZEP::Duration:
    case ZEP::ValueList: {
      char buffer[24];
      const auto r = std::to_chars(buffer, buffer + sizeof buffer, data.data.Integer);
      // By length: the iterator form goes through the general replace.
      prmText.append(buffer, static_cast<std::size_t>(r.ptr - buffer));
      return;
    }
    case ZEP::String: {
      const char* text = static_cast<const char*>(data.DataPointer(type));
      if (text != nullptr) prmText += text;
      return;
    }
    default:
      prmText += AsCharP(prmDefault);
      return;
  }
}

std::string ZEPData::AsString(const std::string& prmDefault, char prmQuote, char prmEscape) const {
  std::string text = type == ZEP::Null ? prmDefault : std::string(AsCharP(""));
  if (prmQuote == 0 || type != ZEP::String) return text;
  std::string result;
  result.reserve(text.size() + 2);
  result += prmQuote;
  result += text;
  result += prmQuote;
  if (prmEscape == 0) return result;
  char escape = static_cast<unsigned char>(prmEscape) == 255 ? prmQuote : prmEscape;
  for (std::string::size_type i = 1; i + 1 < result.size();) {
    if (result[i] == prmQuote) {
      result.insert(i, 1, escape);
      i += 2;
    } else {
      ++i;
    }
  }
  return result;
}

const ZEPVector& ZEPData::AsVector() const {
  static const ZEPVector empty;
  const void* p = type == ZEP::Vector ? data.DataPointer(type) : nullptr;
  return p != nullptr ? *static_cast<const ZEPVector*>(p) : empty;
}

const ZEPObject& ZEPData::AsObject() const {
  static const ZEPObject empty;
  const void* p = type == ZEP::Object ? data.DataPointer(type) : nullptr;
  return p != nullptr ? *static_cast<const ZEPObject*>(p) : empty;
}

bool ZEPData::IsNull() const {
  switch (type) {
    case ZEP::Undefined:
    case ZEP::Other:
    case ZEP::Null: return true;
    case ZEP::String:
    case ZEP::Vector:
    case ZEP::Object:
    case ZEP::UserType: return data.DataPointer(type) == nullptr;
    default: return false;
  }
}

// ---- comparison -----------------------------------------------------------

bool ZEPData::operator==(const ZEPData& prmOther) const {
  if (type != prmOther.type) {
    // Converting to UserType or Other gives Undefined, another type again:
    // there is no common type to compare in.
    if (type == ZEP::UserType || type == ZEP::Other) return false;
    return *this == prmOther.As(type);
  }
  switch (type) {
    case ZEP::Undefined: return true;
    case ZEP::Boolean: return (AsInteger(0) != 0) == (prmOther.AsInteger(0) != 0);
    case ZEP::Integer: return AsInteger(-1) == prmOther.AsInteger(-1);
    case ZEP::Float: return AsFloat(-1.0) == prmOther.AsFloat(-1.0);
    case ZEP::DateTime:
      return AsDateTime(MVDateTime::minimum) == prmOther.AsDateTime(MVDateTime::minimum);
    case ZEP::Duration: return AsInteger(0) == prmOther.AsInteger(0);
    case ZEP::String: return std::strcmp(AsCharP(""), prmOther.AsCharP("")) == 0;
    case ZEP::Null: return true;
    default: return false;
  }
}

bool ZEPData::operator<(const ZEPData& prmOther) const {
  if (type != prmOther.type) {
    if (type == ZEP::UserType || type == ZEP::Other) return false;
    return *this < prmOther.As(type);
  }
  switch (type) {
    case ZEP::Undefined:
    case ZEP::Null: return true;
    case ZEP::Boolean: return AsInteger(0) == 0 && prmOther.AsInteger(0) != 0;
    case ZEP::Integer: return AsInteger(-1) < prmOther.AsInteger(-1);
    case ZEP::Float: return AsFloat(-1.0) < prmOther.AsFloat(-1.0);
    case ZEP::DateTime:
      return AsDateTime(MVDateTime::minimum) < prmOther.AsDateTime(MVDateTime::minimum);
    case ZEP::Duration: return AsInteger(0) < prmOther.AsInteger(0);
    // strcmp compares as unsigned bytes, the shorter text first.
    case ZEP::String: return std::strcmp(AsCharP(""), prmOther.AsCharP("")) < 0;
    default: return false;
  }
}

// ---- printing -------------------------------------------------------------

void ZEPData::Dump(std::ostream& prmStream) const {
  MV_TRACE_METHOD(ZEPData);
  switch (type) {
    case ZEP::Undefined: prmStream << "Undefined"; break;
    case ZEP::Boolean: prmStream << static_cast<int>(data.data.Boolean); break;
    case ZEP::Integer:
    case ZEP::Duration:
    case ZEP::ValueList: prmStream << data.data.Integer; break;
    case ZEP::Float: prmStream << data.data.Float; break;
    case ZEP::DateTime: prmStream << MVDateTime(data.data.Date); break;
    case ZEP::String: prmStream << AsCharP(""); break;
    case ZEP::Vector: AsVector().Dump(prmStream, false, 0); break;
    case ZEP::Object: prmStream << AsObject(); break;
    // The stream is left in hexadecimal after a borrowed address.
    case ZEP::UserType: data.DumpPointer(prmStream, type); break;
    case ZEP::Other: prmStream << "Unhandled type"; break;
    case ZEP::Null: prmStream << "Null"; break;
    default: prmStream << "????"; break;
  }
}
