// ZEPData: the variant value that crosses every interface of the library.
//
// A value is a type tag (ZEP::DataType) and a payload (ZEPInternalData).
// Scalars live in the payload. Text, object vectors, objects and values of a
// user-defined kind are reached through a pointer that is either borrowed
// (ZEP::Reference: the caller keeps the data alive) or owned by a counted
// holder (ZEP::Duplicate copies the data once, ZEP::TakeOwnership adopts the
// caller's buffer; see ZEPPtrHandler.h). Copies of a value share the holder,
// so copying a value never copies the pointed-to data.
//
// Conversions never fail: an impossible conversion gives the documented
// default. The one failure that leaves a trace is a date text that does not
// parse, which goes to the library's error slot (ZEPAdapter::gGetError).
//
// A value and its copies belong to one thread at a time; the holder counts
// are atomic so that a value may be handed to another thread whole.
#ifndef ZEPLIB_ZEPDATA_H
#define ZEPLIB_ZEPDATA_H

#include <cstdint>
#include <iosfwd>
#include <string>

#include "ZEP.h"
#include "mvcore/MVDateTime.h"

class ZEPPtrHandler;
class ZEPVector;
class ZEPObject;

// The name of a data type.
class ZEPDatatype {
 public:
  ZEPDatatype(ZEP::DataType prmType = ZEP::Undefined) : type(prmType) {}
  operator ZEP::DataType() const { return type; }

  // "Undefined", "Boolean", ..., "ZEPVector", "ZEPObject", ..., "Null";
  // "?????" for a number outside the enumeration. The text is static.
  const char* GetName() const;

 private:
  ZEP::DataType type;
};

// The payload of a value: one union wide enough for a long, a double or the
// two words of a pointer kind. It does no reference counting of its own;
// the assigning operations take the type the payload held before, so that
// they can release the holder that type owned.
class ZEPInternalData {
 public:
  // The two words of a pointer kind. When the value owns a holder, the
  // second word is the alloc type (1 or 2) and the first the holder;
  // otherwise the first is the borrowed pointer and the second a name
  // pointer: the user-type name, or the static name of the data type.
  struct PointerWords {
    union {
      void* ReferenceP;
      ZEPPtrHandler* HandlerP;
    } DataPtr;
    union {
      std::intptr_t AllocType;  // a ZEP::AllocType, one full word wide
      const char* UserType;
    } DataType;
  };

  union {
    unsigned char Boolean;
    long Integer;
    double Float;
    long Date;
    PointerWords Pointer;
  } data;

  ZEPInternalData() { data.Pointer = PointerWords{{nullptr}, {0}}; }

  static bool IsPointerKind(ZEP::DataType prmType) {
    return prmType == ZEP::String || prmType == ZEP::Vector || prmType == ZEP::Object ||
           prmType == ZEP::UserType;
  }

  // True when a value of prmType with this payload owns a holder.
  bool Allocated(ZEP::DataType prmType) const {
    return IsPointerKind(prmType) &&
           (data.Pointer.DataType.AllocType == ZEP::Duplicate ||
            data.Pointer.DataType.AllocType == ZEP::TakeOwnership);
  }

  // Takes both words of prmOther; adds a reference when prmNewType owns a
  // holder with them.
  void Assign(ZEP::DataType prmOldType, ZEP::DataType prmNewType, const ZEPInternalData& prmOther);
  void Assign(ZEP::DataType prmOldType, long prmValue);
  void Assign(ZEP::DataType prmOldType, double prmValue);
  void Assign(ZEP::DataType prmOldType, bool prmValue);

  // Drops the reference on the holder that prmType owns, if any.
  void Release(ZEP::DataType prmType);

  // The address of the scalar for the scalar kinds, the data pointer for
  // the pointer kinds, null for Undefined, Other and Null.
  const void* AsPointer(ZEP::DataType prmType) const;

  unsigned char AsBoolean() const { return data.Boolean; }
  long AsInteger() const { return data.Integer; }
  double AsFloat() const { return data.Float; }
  long AsDateTime() const { return data.Date; }
  MVDateTime AsMVDateTime() const { return MVDateTime(data.Date); }

  // An owned holder dumps itself; a borrowed pointer is written as a
  // hexadecimal address.
  void DumpPointer(std::ostream& prmStream, ZEP::DataType prmType) const;

  // The user-type name when the value has one, else the type's name.
  const char* GetTypeName(ZEP::DataType prmType) const;

 private:
  friend class ZEPData;

  // Stores a pointer kind: with Duplicate or TakeOwnership prmPtr is the
  // holder and gets one reference; with Reference it is stored raw beside
  // prmUserType (or the type's name when that is null).
  void Assign(ZEP::DataType prmOldType, void* prmPtr, ZEP::AllocType prmAlloc,
              ZEP::DataType prmNewType, const char* prmUserType);
  void* DataPointer(ZEP::DataType prmType) const;
  ZEPPtrHandler* PointerHandler() const { return data.Pointer.DataPtr.HandlerP; }
};

class ZEPData {
 public:
  ZEPData() noexcept : type(ZEP::Undefined) {}
  ZEPData(bool prmValue);
  ZEPData(int prmValue);
  ZEPData(double prmValue);
  ZEPData(const MVDateTime& prmValue);
  // Boolean (prmValue != 0), Integer, DateTime, Duration, ValueList, Float
  // (prmValue as double) or Null (payload 0); any other type is Undefined.
  ZEPData(long prmValue, ZEP::DataType prmType);
  // A null prmValue is the empty text held by Reference, whatever prmAlloc.
  // TakeOwnership adopts a buffer allocated with new char[].
  ZEPData(const char* prmValue, ZEP::AllocType prmAlloc = ZEP::Duplicate);
  // The first prmSize characters, always copied into a holder of the value's
  // own; with TakeOwnership the caller's buffer (from new char[]) is freed at
  // once. A null prmValue or a prmSize of 0 is the empty text by Reference.
  ZEPData(const char* prmValue, unsigned prmSize, ZEP::AllocType prmAlloc = ZEP::Duplicate);
  // With Reference the value borrows the string's own buffer; the buffer
  // of a string cannot be adopted, so TakeOwnership copies it.
  ZEPData(const std::string& prmValue, ZEP::AllocType prmAlloc = ZEP::Duplicate);
  // TakeOwnership adopts an object made with new.
  ZEPData(const ZEPVector* prmValue, ZEP::AllocType prmAlloc = ZEP::Duplicate);
  ZEPData(const ZEPObject* prmValue, ZEP::AllocType prmAlloc = ZEP::Duplicate);
  ZEPData(const ZEPInternalData& Value, ZEP::DataType Type);
  // Copies share the other value's holder; they never copy pointed-to data.
  // Values are copied several times per attribute on every object a
  // transfer moves: a value without a holder is copied inline, without
  // touching a count.
  ZEPData(const ZEPData& prmOther) noexcept : type(prmOther.type), data(prmOther.data) {
    if (data.Allocated(type)) AddHolderRef();
  }
  // Moves take the holder's reference along; the source becomes Undefined.
  ZEPData(ZEPData&& prmOther) noexcept : type(prmOther.type), data(prmOther.data) { prmOther.Forget(); }
  ~ZEPData() {
    if (data.Allocated(type)) data.Release(type);
  }

  ZEPData& operator=(const ZEPData& prmOther) {
    if (!data.Allocated(type) && !prmOther.data.Allocated(prmOther.type)) {
      type = prmOther.type;
      data = prmOther.data;
    } else if (this != &prmOther) {
      AssignShared(prmOther);
    }
    return *this;
  }
  ZEPData& operator=(ZEPData&& prmOther) noexcept {
    if (this == &prmOther) return *this;
    if (!data.Allocated(type)) {  // nothing to release: the usual case
      type = prmOther.type;
      data = prmOther.data;
      prmOther.Forget();
      return *this;
    }
    const ZEPData old(static_cast<ZEPData&&>(*this));  // released at the end, after the take-over
    type = prmOther.type;
    data = prmOther.data;
    prmOther.Forget();
    return *this;
  }

  // A new value of prmType (Undefined for Undefined, UserType and Other).
  ZEPData As(ZEP::DataType prmType) const;
  // The value an attribute of prmType holds for this one: As, except that a
  // Float becomes the shortest text that reads back as the same number (its
  // printed form keeps six decimals only and would change the value).
  ZEPData AsValueOf(ZEP::DataType prmType) const;
  // *this = prmValue.AsValueOf(prmType), without a new value made when
  // prmValue is of that type already (every value a transfer copies is).
  void AssignValueOf(const ZEPData& prmValue, ZEP::DataType prmType);
  // AssignValueOf when the value keeps its meaning in prmType; false, this
  // value left as it was, when it would not:
  // - for an Integer, Duration, ValueList or Boolean: a text that is not
  //   wholly a decimal integer (a sign and digits, blanks around them
  //   allowed: "12.0", "1e3" and "0x10" are refused), or beyond the range
  //   of long; a Float with a fraction, or beyond that range (NaN too);
  // - for a Float: a text that is not wholly a finite decimal number
  //   (digits with or without a point, an exponent; no "0x", "inf", "nan");
  // - for a DateTime: a text that is no date in the default format nor in
  //   ISO 8601 ("2024-01-02", "2024-01-02 03:04:05", "2024-01-02T03:04:05",
  //   a fraction of zeros, "Z" or an offset after a time, which is then
  //   converted to the instant it names; without a zone a local time); a
  //   fraction other than zero (dates are whole seconds); the "no date"
  //   instant 1970-01-01 00:00:00 UTC; a Float with a fraction;
  // - for every type but String: the empty text.
  // Integers and whole Floats become DateTime seconds as As does. Nothing
  // goes to the error slot.
  bool AssignConvertedValueOf(const ZEPData& prmValue, ZEP::DataType prmType);
  // Whether this value, written into a DateTime attribute, names the "no
  // date" instant 1970-01-01 00:00:00 UTC: the Integer 0, a Float 0, or a
  // text that reads as that instant (in ISO 8601, with or without a zone, or
  // in the default format), which AssignConvertedValueOf refuses. A writer
  // whose database keeps no date as NULL may take such a value and say so.
  // A DateTime is never counted here: it is a date, or no date already.
  bool NamesNoDate() const;

  bool AsBoolean() const { return AsInteger(0) != 0; }
  // Boolean 0/1; the long kinds as stored; Float truncated toward zero and
  // clamped to the range of long (NaN gives 0); String parsed as a decimal
  // long, leading digits only ("12abc" gives 12); Null gives prmDefault;
  // every other type 0.
  long AsInteger(long prmDefault = -1) const;
  long AsDuration(long prmDefault = 0) const { return AsInteger(prmDefault); }
  double AsFloat(double prmDefault = -1.0) const;
  // A String is read in ISO 8601 (as AssignConvertedValueOf reads it), else in the default
  // format. A date text that does not parse puts Fatal ZEPMsg::SystemError (3091) into the error
  // slot and gives prmDefault.
  MVDateTime AsDateTime(MVDateTime prmDefault = MVDateTime::minimum) const;

  // The text form. prmDefault is the text of Null. The text of a String is
  // its own buffer; other texts live in a ring of buffers of the calling
  // thread and stay valid until 20 further texts have been made there.
  const char* AsCharP(const char* prmDefault = "") const;
  // Appends the text AsCharP gives; numbers and texts are written straight
  // into prmText, without a buffer of the ring (key texts are made this way
  // whenever an object enters or leaves a class's cache).
  void AppendText(std::string& prmText, const char* prmDefault = "") const;
  // The text form as a string; a String is quoted with prmQuote when that
  // is not 0, inner quotes escaped with prmEscape unless it is 0 (the
  // character 255 doubles the quote). prmDefault is the text of Null.
  std::string AsString(const std::string& prmDefault = std::string(), char prmQuote = 0,
                       char prmEscape = static_cast<char>(255)) const;

  // The held vector or object, or a shared empty one.
  const ZEPVector& AsVector() const;
  const ZEPObject& AsObject() const;
  const void* AsPointer() const { return data.AsPointer(type); }

  explicit operator bool() const { return AsBoolean(); }
  explicit operator int() const { return static_cast<int>(AsInteger(-1)); }
  explicit operator long() const { return AsInteger(-1); }
  explicit operator double() const { return AsFloat(-1.0); }
  explicit operator MVDateTime() const { return AsDateTime(MVDateTime::minimum); }
  explicit operator const char*() const { return AsCharP(""); }
  explicit operator std::string() const { return AsString(); }
  explicit operator const ZEPVector&() const { return AsVector(); }
  explicit operator const ZEPObject&() const { return AsObject(); }
  explicit operator const void*() const { return AsPointer(); }

  ZEPDatatype GetType() const { return type; }
  const char* GetTypeName() const { return data.GetTypeName(type); }
  const ZEPInternalData& GetInternal() const { return data; }
  // Undefined, Other and Null; a pointer kind whose data pointer is null.
  bool IsNull() const;

  // The right operand is converted to the type of the left one. ValueList,
  // Vector, Object, UserType and Other values are never equal, not even to
  // themselves; Undefined and Null are less than everything, themselves
  // included.
  bool operator==(const ZEPData& prmOther) const;
  bool operator<(const ZEPData& prmOther) const;

  void Dump(std::ostream& prmStream) const;

 private:
  // A UserType value: with Reference prmValue is the data and prmUserType
  // (or "UserType") its name; otherwise prmValue is already a holder.
  ZEPData(void* prmValue, ZEP::AllocType prmAlloc, const char* prmUserType);
  // True when As(prmType) is this value itself.
  bool ConvertsToItself(ZEP::DataType prmType) const;
  // One more reference on the holder this value owns.
  void AddHolderRef();
  // The copy assignment where a holder is involved: the new reference is
  // taken before the old one goes.
  void AssignShared(const ZEPData& prmOther);
  // Undefined, without releasing anything (the holder went elsewhere).
  void Forget() noexcept {
    type = ZEP::Undefined;
    data = ZEPInternalData();
  }

  ZEP::DataType type;
  ZEPInternalData data;
};

#endif  // ZEPLIB_ZEPDATA_H
