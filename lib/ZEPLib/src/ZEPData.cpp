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
#include <ctime>
#include <ostream>
#include <string_view>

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
bool IsDigit(char prmChar) { return prmChar >= '0' && prmChar <= '9'; }

// prmText without the blanks around it.
std::string_view Trimmed(const char* prmText) {
  std::string_view t(prmText);
  while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
  while (!t.empty() && IsBlank(t.back())) t.remove_suffix(1);
  return t;
}

// prmText wholly a decimal integer within the range of long: a sign and
// digits, blanks around them allowed. "12.0", "1e3" and "0x10" are no such
// text: an integer attribute takes only what reads as the same integer
// everywhere.
bool DecimalInteger(const char* prmText, long& prmValue) {
  std::string_view t = Trimmed(prmText);
  const bool plus = !t.empty() && t.front() == '+';
  if (plus) t.remove_prefix(1);  // from_chars takes '-' only
  const std::size_t firstDigit = !plus && !t.empty() && t.front() == '-' ? 1 : 0;
  if (t.size() <= firstDigit || !IsDigit(t[firstDigit])) return false;
  long value = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), value);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return false;
  prmValue = value;
  return true;
}

// prmText wholly a finite decimal number: a sign, digits with or without a
// point, and an exponent, blanks around them allowed. Hexadecimal numbers,
// "inf" and "nan" are no such text, nor a number beyond a double's range.
bool DecimalNumber(const char* prmText, double& prmValue) {
  std::string_view t = Trimmed(prmText);
  const bool plus = !t.empty() && t.front() == '+';
  if (plus) t.remove_prefix(1);  // from_chars takes '-' only
  std::size_t i = !plus && !t.empty() && t.front() == '-' ? 1 : 0;
  std::size_t digits = 0;
  for (; i < t.size() && IsDigit(t[i]); ++i) ++digits;
  if (i < t.size() && t[i] == '.')
    for (++i; i < t.size() && IsDigit(t[i]); ++i) ++digits;
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= t.size() || !IsDigit(t[i])) return false;
    while (i < t.size() && IsDigit(t[i])) ++i;
  }
  if (i != t.size()) return false;
  double value = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), value);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(value)) return false;
  prmValue = value;
  return true;
}

// The number of prmCount digits at prmText[prmAt]; -1 when they are not all
// digits.
int DigitsAt(std::string_view prmText, std::size_t prmAt, std::size_t prmCount) {
  if (prmAt + prmCount > prmText.size()) return -1;
  int value = 0;
  for (std::size_t i = prmAt; i < prmAt + prmCount; ++i) {
    if (!IsDigit(prmText[i])) return -1;
    value = value * 10 + (prmText[i] - '0');
  }
  return value;
}

enum class IsoDate { kNotIso, kRead, kRefused, kNoDate };

// An ISO 8601 date or date and time: "YYYY-MM-DD", then optionally a blank
// or "T", "HH:MM", ":SS" and a fraction of a second, then optionally "Z" or
// an offset ("+01", "+0100", "+01:00") after a time. Without a zone the text
// is a local time, as the default format's texts are; with one it names an
// instant, which is converted (the date then shows that instant's local
// time). kNotIso: the text does not start as such a date; kRefused: it does
// and is no date a DateTime holds: a day or time that does not exist, a
// fraction other than zero (dates are whole seconds) or anything after it;
// kNoDate: it names the instant 1970-01-01 00:00:00 UTC, which is the "no
// date" value.
IsoDate ReadIsoDate(const char* prmText, MVDateTime& prmDate) {
  const std::string_view t = Trimmed(prmText);
  const int year = DigitsAt(t, 0, 4), month = DigitsAt(t, 5, 2), day = DigitsAt(t, 8, 2);
  if (year < 0 || month < 0 || day < 0 || t[4] != '-' || t[7] != '-') return IsoDate::kNotIso;
  int hour = 0, minute = 0, second = 0;
  std::size_t at = 10;
  bool withTime = false;
  if (at < t.size() && (t[at] == ' ' || t[at] == 'T' || t[at] == 't')) {
    hour = DigitsAt(t, at + 1, 2);
    minute = DigitsAt(t, at + 4, 2);
    if (hour < 0 || minute < 0 || t[at + 3] != ':') return IsoDate::kRefused;
    at += 6;
    withTime = true;
    if (at < t.size() && t[at] == ':') {
      second = DigitsAt(t, at + 1, 2);
      if (second < 0) return IsoDate::kRefused;
      at += 3;
      if (at < t.size() && (t[at] == '.' || t[at] == ',')) {
        const std::size_t first = ++at;
        for (; at < t.size() && IsDigit(t[at]); ++at)
          if (t[at] != '0') return IsoDate::kRefused;
        if (at == first) return IsoDate::kRefused;
      }
    }
  }
  bool zoned = false;
  long offset = 0;  // seconds east of UTC
  if (withTime && at < t.size()) {
    if (t[at] == 'Z' || t[at] == 'z') {
      zoned = true;
      ++at;
    } else if (t[at] == '+' || t[at] == '-') {
      const long sign = t[at] == '-' ? -1 : 1;
      const int hours = DigitsAt(t, at + 1, 2);
      if (hours < 0 || hours > 23) return IsoDate::kRefused;
      at += 3;
      int minutes = 0;
      if (at < t.size()) {
        if (t[at] == ':') ++at;
        minutes = DigitsAt(t, at, 2);
        if (minutes < 0 || minutes > 59) return IsoDate::kRefused;
        at += 2;
      }
      zoned = true;
      offset = sign * (hours * 3600L + minutes * 60L);
    }
  }
  if (at != t.size() || year < 1 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
    return IsoDate::kRefused;
  std::int64_t seconds = 0;
  if (zoned) {
    struct tm fields {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    const time_t utc = timegm(&fields);
    // timegm moves a day that does not exist on (30 February to 1 March).
    if (fields.tm_mday != day || fields.tm_mon != month - 1) return IsoDate::kRefused;
    seconds = static_cast<std::int64_t>(utc) - offset;
  } else {
    char local[32];
    std::snprintf(local, sizeof local, "%04d/%02d/%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    try {
      seconds = MVDateTime(std::string(local), MVDateTime::defaultStringFormat).GetSeconds();
    } catch (const MVException&) {
      return IsoDate::kRefused;
    }
  }
  if (seconds == 0) return IsoDate::kNoDate;
  prmDate = MVDateTime(seconds);
  return IsoDate::kRead;
}

}  // namespace

// Writes into an attribute go this way: a value that cannot be converted is
// refused instead of becoming the fallback of As (0, -1 or a Fatal in the
// error slot), so that the writer can say which value it was. A value is
// converted only where it keeps its meaning: numbers from their decimal
// texts, a Float into an integer or a date only when it is whole, dates
// from the default format and ISO 8601. The empty text is refused alike for
// every type but text: it names no number and no date.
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
      if (!DecimalInteger(text, value)) return false;
      *this = prmType == ZEP::Boolean ? ZEPData(value != 0) : ZEPData(value, prmType);
      return true;
    }
    if (prmType == ZEP::Float) {
      double value = 0;
      if (!DecimalNumber(text, value)) return false;
      *this = ZEPData(value);
      return true;
    }
    if (prmType == ZEP::DateTime) {
      MVDateTime date;
      switch (ReadIsoDate(text, date)) {
        case IsoDate::kRead:
          *this = ZEPData(date);
          return true;
        case IsoDate::kRefused:
        case IsoDate::kNoDate:
          return false;
        case IsoDate::kNotIso:
          break;
      }
      if (Trimmed(text).empty()) return false;
      try {
        date = MVDateTime(std::string(text), MVDateTime::defaultStringFormat);
      } catch (const MVException&) {
        return false;
      }
      if (date.IsNull()) return false;  // the "no date" instant
      *this = ZEPData(date);
      return true;
    }
  } else if (prmValue.type == ZEP::Float && (integral || prmType == ZEP::DateTime)) {
    // A fraction would be cut off: 12.7 is no integer (nor a whole second).
    const double value = prmValue.data.data.Float;
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return false;  // NaN too
    if (value != std::trunc(value)) return false;
  }
  *this = prmValue.AsValueOf(prmType);
  return true;
}

bool ZEPData::NamesNoDate() const {
  switch (type) {
    case ZEP::Integer: return data.data.Integer == 0;
    case ZEP::Float: return data.data.Float == 0.0;
    case ZEP::String: {
      const char* text = AsCharP("");
      MVDateTime date;
      switch (ReadIsoDate(text, date)) {
        case IsoDate::kNoDate: return true;
        case IsoDate::kRead:
        case IsoDate::kRefused: return false;
        case IsoDate::kNotIso: break;
      }
      if (Trimmed(text).empty()) return false;  // no date at all, which the default format reads as 0
      try {
        return MVDateTime(std::string(text), MVDateTime::defaultStringFormat).IsNull();
      } catch (const MVException&) {
        return false;
      }
    }
    default: return false;
  }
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
        MVDateTime date;
        if (ReadIsoDate(AsCharP(""), date) == IsoDate::kRead) return date;
        // Any other text is read in the default format, which reports why
        // it does not parse.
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
