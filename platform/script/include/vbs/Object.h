// vbs::Object: the late-bound interface through which scripts reach objects.
//
// Every object a script can hold implements it: the engine's own (script
// class instances, Scripting.Dictionary, Err) and the host's objects, which
// are adapted from their IDispatch.  The shape is IDispatch's: a member name
// is turned into a dispatch id once, then invoked with a kind (method,
// property get, put, put by reference).  Dispatch id 0 is the default member.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vbs/Variant.h"

namespace vbs {

class ClassInstance;

// Values of DISPATCH_METHOD, DISPATCH_PROPERTYGET, ..._PUT, ..._PUTREF.
enum class InvokeKind : uint16_t { Method = 1, PropGet = 2, MethodOrGet = 3, PropPut = 4, PropPutRef = 8 };

constexpr int32_t kDispIdUnknown = -1;
constexpr int32_t kDispIdValue = 0;
constexpr int32_t kDispIdNewEnum = -4;
// DISP_E_UNKNOWNNAME: no member of that name.
constexpr int32_t kUnknownName = static_cast<int32_t>(0x80020006u);

// The texts an object leaves behind when a call fails.
struct ExcepInfo {
  std::string source;
  std::string description;
  std::string helpFile;
  int32_t helpContext = 0;
};

// What a member access written in a script (obj.Name) keeps of the member
// it called last: its dispatch id and the member table it was found in
// (see Object::MemberTableId).  The id serves again only for an object that
// answers the same table.
struct MemberSite {
  uint64_t table = 0;  // 0: nothing kept
  int32_t id = kDispIdUnknown;
};

// Walks the items of a collection for For Each.
class Enumerator {
 public:
  virtual ~Enumerator() = default;
  // Stores the next item in out and answers true, or answers false at the end.
  virtual bool Next(Variant& out) = 0;
};

class Object {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  void AddRef() noexcept { ++refs_; }
  void Release() noexcept {
    if (--refs_ == 0) {
      // Keep the count away from zero while the last words run, so that
      // code that takes and drops a reference there cannot delete twice.
      refs_ = 1L << 30;
      FinalRelease();
      delete this;
    }
  }

  // The name TypeName() answers for the object ("Dictionary", a class name).
  virtual std::string TypeName() const = 0;
  // The dispatch id of a member (name compared without regard to case), or
  // kDispIdUnknown.
  virtual int32_t GetDispId(const std::string& name) = 0;
  // A number shared by every object whose member names turn into the same
  // dispatch ids, so that a call site may keep the id it found last time
  // and skip the look-up for an object of the same kind; never the number
  // of another mapping while the process runs.  0: the object makes no such
  // promise (its names are looked up at every call).
  virtual uint64_t MemberTableId() const noexcept { return 0; }
  // Calls a member.  args holds argc values in the order the script wrote
  // them; a property put passes the new value as the last one.  result is
  // Empty on entry.  Answers an HRESULT (a failure becomes a run-time error
  // with the texts of excep); the engine's own objects may also throw
  // vbs::RuntimeError directly.
  virtual int32_t Invoke(int32_t dispid, InvokeKind kind, Variant* args, int argc, Variant& result,
                         ExcepInfo& excep) = 0;
  // Calls the member name for a call site: GetDispId and Invoke in one,
  // except that the id the site kept is used again while the objects that
  // pass there answer the same member table (the site is updated).  An
  // unknown name answers DISP_E_UNKNOWNNAME with site.id kDispIdUnknown;
  // anything else answers as Invoke, the texts of a failure made in excep
  // (left null when there are none: a call that works makes none).
  virtual int32_t InvokeAt(MemberSite& site, const std::string& name, InvokeKind kind, Variant* args, int argc,
                           Variant& result, std::unique_ptr<ExcepInfo>& excep);
  // An enumerator over the object's items for For Each; null when the object
  // is no collection (error 451).
  virtual std::unique_ptr<Enumerator> NewEnum() { return nullptr; }
  // What `Is` compares: two wrappers of one host object are the same object.
  virtual const void* Identity() const noexcept { return this; }
  // True when member dispid is known to be a property (obj.Items(i) with
  // an Items that takes no arguments then indexes the object it answers);
  // false for a method, or when the object cannot tell.
  virtual bool IsProperty(int32_t /*dispid*/) { return false; }
  // Says which arguments of the next method call are the caller's
  // variables (byRef[i]), which the object may take by reference; the
  // others are values.  Said before a call, and taken back with (null, 0)
  // after it; a call told nothing passes values only.
  virtual void ArgumentsByReference(const bool* /*byRef*/, int /*argc*/) noexcept {}
  // True when Invoke may change the arguments of a method call for the
  // caller to see (host methods with by-reference parameters).
  virtual bool WritesArguments() const noexcept { return false; }
  // The instance of a script class this object is, or null: script objects
  // are called the engine's own way (checked at every member access, so no
  // dynamic_cast).
  virtual ClassInstance* AsClassInstance() noexcept { return nullptr; }

 protected:
  // Runs once when the last reference goes, before the object is deleted.
  virtual void FinalRelease() noexcept {}
  // Brings a call site up to date for this object, whose member table is `table`: false
  // when it has no member of that name (the site then keeps nothing).
  bool ResolveSite(MemberSite& site, const std::string& name, uint64_t table);

 private:
  long refs_ = 0;
};

}  // namespace vbs
