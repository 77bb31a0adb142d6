// Dispatch objects that the Y4 tests stand in for the connector's objects.
#ifndef ZEPY4_TESTS_Y4TESTOBJECTS_H
#define ZEPY4_TESTS_Y4TESTOBJECTS_H

#include <cstdint>
#include <string>
#include <utility>

#include "comrt/dispobject.h"
#include "comrt/dispinvoke.h"

namespace y4test {

// A Java date: its seconds since 1970, read with getTime.
class JavaDate : public com::DispatchObject {
 public:
  explicit JavaDate(int64_t prmSeconds) : DispatchObject("JavaDate"), seconds_(prmSeconds) {
    AddMethod("getTime", 1, VT_I8, {}, [this](com::DispCall& c) {
      c.result = static_cast<long long>(seconds_);
      return S_OK;
    });
  }

 private:
  int64_t seconds_;
};

// A date converter like the connector's: JavaToC reads getTime (-1 for a
// null date), CToJava makes a JavaDate; seconds in 64 bits.
class DateConverter : public com::DispatchObject {
 public:
  DateConverter() : DispatchObject("DateConverter") {
    AddMethod("JavaToC", 1, VT_I8, {{"date", VT_DISPATCH}}, [](com::DispCall& c) {
      IDispatch* date = c.args[0].pdispVal;
      c.result = date ? com::Invoke(date, "getTime", DISPATCH_METHOD) : com::Variant(static_cast<long long>(-1));
      ++calls;
      return S_OK;
    });
    AddMethod("CToJava", 2, VT_DISPATCH, {{"seconds", VT_I8}}, [](com::DispCall& c) {
      c.result = com::Variant(static_cast<IDispatch*>(new JavaDate(c.args[0].llVal)), false);
      return S_OK;
    });
  }
  // The calls of JavaToC, by every converter.
  static inline int calls = 0;
};

// An object with a few members for late-bound calls.
class Sample : public com::DispatchObject {
 public:
  Sample() : DispatchObject("Sample") {
    AddMethod("getName", 7, VT_BSTR, {{"index", VT_I4}}, [](com::DispCall& c) {
      c.result = "name" + std::to_string(c.args[0].lVal);
      return S_OK;
    });
    AddMethod("count", 8, VT_I4, {}, [](com::DispCall& c) {
      c.result = int32_t{5};
      return S_OK;
    });
    AddMethod("nothing", 9, VT_VARIANT, {}, [](com::DispCall& c) {
      c.result = com::Variant::Null();
      return S_OK;
    });
    AddMethod("fail", 10, VT_EMPTY, {}, [](com::DispCall&) -> HRESULT {
      throw com::ComError(E_FAIL, "com.velnix.bus.BusTimeOutException: no answer", "Bus");
    });
    AddPropertyGet("size", 11, VT_I4, [](com::DispCall& c) {
      c.result = int32_t{1};
      return S_OK;
    });
  }
};

}  // namespace y4test

#endif  // ZEPY4_TESTS_Y4TESTOBJECTS_H
