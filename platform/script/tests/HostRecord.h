// HostRecord: the host objects the Script Control's tests and benchmark hand
// to user exits: a record whose attributes scripts read and write by name,
// and the argument array of a call into the script.
//
//   com::Ptr<vbstest::Record> src(new vbstest::Record({"FIRST", "LAST"}), false);
//   (*src)["FIRST"] = "Ada";
//   SAFEARRAY* args = vbstest::ArgumentArray({com::Variant(static_cast<IDispatch*>(src.Get())), com::Variant(true)});
//   sc.Run("Exit", args);
//   SafeArrayDestroy(args);
#ifndef VBS_TESTS_HOSTRECORD_H
#define VBS_TESTS_HOSTRECORD_H

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "comrt/dispobject.h"
#include "comrt/safearray.h"

namespace vbstest {

// A record with fixed attributes (Empty at first), read and written by name.
class Record : public com::DispatchObject {
 public:
  explicit Record(std::vector<std::string> names) : DispatchObject("Record") {
    DISPID id = 1;
    for (auto& n : names) {
      values_[n] = com::Variant();
      AddPropertyGet(n, id, VT_VARIANT, [this, n](com::DispCall& c) {
        c.result = values_[n];
        return S_OK;
      });
      AddPropertyPut(n, id, VT_VARIANT, [this, n](com::DispCall& c) {
        values_[n] = c.args.back();
        return S_OK;
      });
      ++id;
    }
  }
  com::Variant& operator[](const std::string& n) { return values_[n]; }

 private:
  std::map<std::string, com::Variant> values_;
};

// The arguments of a call, in order, as a new SAFEARRAY of VARIANTs (the
// caller destroys it).
inline SAFEARRAY* ArgumentArray(std::initializer_list<com::Variant> values) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size()));
  LONG i = 0;
  for (const com::Variant& v : values) {
    SafeArrayPutElement(psa, &i, const_cast<com::Variant*>(&v));  // copies the value
    ++i;
  }
  return psa;
}

}  // namespace vbstest

#endif  // VBS_TESTS_HOSTRECORD_H
