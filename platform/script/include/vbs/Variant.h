// vbs::Variant: the VBScript value (tagged union of the Variant subtypes).
//
// A Variant holds one of the subtypes a script can see: Empty, Null,
// Integer (int16), Long (int32), Single, Double, Currency (int64 scaled by
// 10^4), Date (OLE date: days since 1899-12-30, fraction = time of day),
// String (UTF-8), Object (counted reference, null = Nothing), Error (used for
// a missing optional argument), Boolean (int16, True = -1), Byte and arrays of
// Variant.  Arrays are values: copying a Variant shares the array until one
// copy writes to it (copy on write).
//
// The conversions and operators of the language are free functions in
// Ops.h; this header only knows how to hold a value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vbs {

enum VarType : uint16_t {
  vtEmpty = 0,
  vtNull = 1,
  vtInteger = 2,
  vtLong = 3,
  vtSingle = 4,
  vtDouble = 5,
  vtCurrency = 6,
  vtDate = 7,
  vtString = 8,
  vtObject = 9,
  vtError = 10,
  vtBoolean = 11,
  vtVariant = 12,
  vtByte = 17,
  vtArray = 0x2000,
};

class Object;

// Intrusive counted pointer to an Object; releasing the last reference
// destroys the object at once (a script class's Class_Terminate runs there).
class ObjectPtr {
 public:
  ObjectPtr() noexcept = default;
  ObjectPtr(Object* p) noexcept;  // takes a new reference
  ObjectPtr(const ObjectPtr& o) noexcept;
  ObjectPtr(ObjectPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ~ObjectPtr() {
    if (p_) dropReference();
  }
  ObjectPtr& operator=(const ObjectPtr& o) noexcept;
  ObjectPtr& operator=(ObjectPtr&& o) noexcept;
  Object* get() const noexcept { return p_; }
  Object* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  void reset() noexcept;
  // Gives the reference up without releasing it: the caller owns it now.
  Object* release() noexcept {
    Object* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  void dropReference() noexcept;
  Object* p_ = nullptr;
};

class Variant;

// A (possibly multi-dimensional) array.  Elements are stored with the first
// subscript varying slowest, so that ReDim Preserve of the last dimension
// keeps the existing elements' positions per row.
struct Array {
  struct Bound {
    int32_t lower = 0;
    int32_t count = 0;
  };
  std::vector<Bound> bounds;
  std::vector<Variant> data;
  bool fixed = false;  // declared with sizes (Dim a(3)): ReDim raises 10
};

class Variant {
 public:
  Variant() noexcept : vt_(vtEmpty) { u_.i8 = 0; }
  Variant(const Variant& o) : vt_(o.vt_), u_(o.u_) {
    if (heavy()) retainHeavy();
  }
  Variant(Variant&& o) noexcept : vt_(o.vt_), u_(o.u_) {
    o.vt_ = vtEmpty;
    o.u_.i8 = 0;
  }
  Variant& operator=(const Variant& o) {
    if (this != &o) {
      Variant tmp(o);
      swap(tmp);
    }
    return *this;
  }
  Variant& operator=(Variant&& o) noexcept {
    if (this != &o) {
      Variant tmp(std::move(o));
      swap(tmp);
    }
    return *this;
  }
  ~Variant() {
    if (heavy()) releaseHeavy();
  }
  void swap(Variant& o) noexcept {
    std::swap(vt_, o.vt_);
    std::swap(u_, o.u_);
  }

  static Variant null() { Variant v; v.vt_ = vtNull; return v; }
  static Variant integer(int16_t x) { Variant v; v.vt_ = vtInteger; v.u_.i2 = x; return v; }
  static Variant lng(int32_t x) { Variant v; v.vt_ = vtLong; v.u_.i4 = x; return v; }
  static Variant single(float x) { Variant v; v.vt_ = vtSingle; v.u_.r4 = x; return v; }
  static Variant dbl(double x) { Variant v; v.vt_ = vtDouble; v.u_.r8 = x; return v; }
  static Variant currency(int64_t scaled) { Variant v; v.vt_ = vtCurrency; v.u_.i8 = scaled; return v; }
  static Variant date(double ole) { Variant v; v.vt_ = vtDate; v.u_.r8 = ole; return v; }
  static Variant str(std::string s);
  // A String of the n bytes at p.
  static Variant str(const char* p, size_t n);
  // An Object holding p's reference.
  static Variant object(ObjectPtr p) noexcept {
    Variant v;
    v.vt_ = vtObject;
    v.u_.obj = p.release();
    return v;
  }
  static Variant nothing() { Variant v; v.vt_ = vtObject; v.u_.obj = nullptr; return v; }
  static Variant boolean(bool b) { Variant v; v.vt_ = vtBoolean; v.u_.i2 = b ? -1 : 0; return v; }
  static Variant rawBoolean(int16_t b) { Variant v; v.vt_ = vtBoolean; v.u_.i2 = b; return v; }
  static Variant byte(uint8_t x) { Variant v; v.vt_ = vtByte; v.u_.ui1 = x; return v; }
  static Variant error(int32_t scode) { Variant v; v.vt_ = vtError; v.u_.i4 = scode; return v; }
  // The "missing argument" value (Error subtype, DISP_E_PARAMNOTFOUND).
  static Variant missing() { return error(static_cast<int32_t>(0x80020004u)); }
  static Variant array(std::shared_ptr<Array> a);

  VarType type() const noexcept { return static_cast<VarType>(vt_); }
  bool isEmpty() const noexcept { return vt_ == vtEmpty; }
  bool isNull() const noexcept { return vt_ == vtNull; }
  bool isObject() const noexcept { return vt_ == vtObject; }
  bool isString() const noexcept { return vt_ == vtString; }
  bool isArray() const noexcept { return (vt_ & vtArray) != 0; }
  bool isMissing() const noexcept { return vt_ == vtError && u_.i4 == static_cast<int32_t>(0x80020004u); }

  int16_t i2() const noexcept { return u_.i2; }
  int32_t i4() const noexcept { return u_.i4; }
  float r4() const noexcept { return u_.r4; }
  double r8() const noexcept { return u_.r8; }
  int64_t cy() const noexcept { return u_.i8; }
  uint8_t ui1() const noexcept { return u_.ui1; }
  bool boolValue() const noexcept { return u_.i2 != 0; }
  // The text of a String ("" for any other subtype).
  const std::string& s() const noexcept { return vt_ == vtString ? u_.str->s : emptyString(); }
  Object* obj() const noexcept { return vt_ == vtObject ? u_.obj : nullptr; }
  ObjectPtr objPtr() const noexcept { return ObjectPtr(obj()); }
  const Array& arr() const noexcept { return **u_.arr; }
  const std::shared_ptr<Array>& arrPtr() const noexcept { return *u_.arr; }
  // The array for writing: detaches it first when another Variant shares it.
  Array& mutableArr();
  // The text of a String no other Variant shares, for changing in place;
  // null for other subtypes or a shared text.  What was known of its
  // characters is forgotten.
  std::string* uniqueString() noexcept {
    if (vt_ != vtString || u_.str->refs != 1) return nullptr;
    u_.str->forget();
    return &u_.str->s;
  }
  bool isUniqueString() const noexcept { return vt_ == vtString && u_.str->refs == 1; }
  // Appends n bytes to a String no other Variant shares, keeping its
  // character count; false for other subtypes or a shared text.
  bool appendUnique(const char* p, size_t n);

  // Character positions of a String's text (UTF-8), at what VBScript's own
  // texts cost: the count is made once and kept with the text, and a
  // character's offset is found from the last one looked up, so that a walk
  // over the text (Mid(s, i, 1) for i = 1 To Len(s)) costs what it returns.
  // The length in characters.
  size_t textLength() const noexcept;
  // The byte offset of character ci (0-based); the text's size past its end.
  size_t textOffset(size_t ci) const noexcept;
  // The index of the character that starts at or after byte offset bi.
  size_t textIndex(size_t bi) const noexcept;

  void clear() noexcept {
    Variant tmp;
    swap(tmp);
  }

 private:
  // Strings are shared between copies and never changed in place.
  struct StrRep {
    long refs;
    std::string s;
    // Known of s, as it is asked: its length in characters (-1: not
    // counted yet), and a character index with its byte offset.
    mutable int64_t chars = -1;
    mutable size_t markChar = 0;
    mutable size_t markByte = 0;
    void forget() noexcept {
      chars = -1;
      markChar = markByte = 0;
    }
  };
  bool heavy() const noexcept { return vt_ == vtString || vt_ == vtObject || (vt_ & vtArray) != 0; }
  void retainHeavy() noexcept;
  void releaseHeavy() noexcept;
  static const std::string& emptyString() noexcept;

  uint16_t vt_;
  union {
    int16_t i2;
    int32_t i4;
    float r4;
    double r8;
    int64_t i8;
    uint8_t ui1;
    StrRep* str;
    Object* obj;
    std::shared_ptr<Array>* arr;
  } u_;
};

}  // namespace vbs
